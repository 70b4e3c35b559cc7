#include "generation/fill_bound.h"
#include "generation/generation.h"
#include "generation/template_filler.h"
#include "tests/output/fill_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelpa {
namespace {

struct FillCase {
    std::string name;
    std::string text;
    std::string nick;
    std::string language;
    std::string address;
    std::string expected;
};

const std::vector<FillCase> fill_cases = {
    {"no placeholders", "<x a=\"1\">HELLO_WORLD KELPA</x>", "n", "l", "a",
     "<x a=\"1\">HELLO_WORLD KELPA</x>"},
    {"each placeholder", "KELPA_NICK|KELPA_LANG|KELPA_IP", "Nick", "ru.xml", "10.0.0.1",
     "Nick|ru.xml|10.0.0.1"},
    {"repeated placeholder", "KELPA_NICK,KELPA_NICK,KELPA_NICK", "n", "", "", "n,n,n"},
    {"back to back", "KELPA_IPKELPA_IP", "", "", "1.2.3.4", "1.2.3.41.2.3.4"},
    {"lower case kept", "kelpa_nick Kelpa_Nick kelpa_ip", "n", "l", "a",
     "kelpa_nick Kelpa_Nick kelpa_ip"},
    {"longer word", "KELPA_NICKNAME", "Bob", "", "", "BobNAME"},
    {"placeholder cut short", "KELPA_NIC KELPA_LAN KELPA_I", "n", "l", "a",
     "KELPA_NIC KELPA_LAN KELPA_I"},
    {"overlapping beginnings", "KELPA_KELPA_NICK", "n", "", "", "KELPA_n"},
    {"empty nick removes it", "<Nick>KELPA_NICK</Nick>", "", "", "", "<Nick></Nick>"},
    {"empty language removes it", "<Lang>KELPA_LANG</Lang>", "", "", "", "<Lang></Lang>"},
    {"nick holding the address placeholder", "KELPA_NICK", "me_KELPA_IP", "", "10.1.1.1",
     "me_10.1.1.1"},
    {"nick holding the language placeholder", "KELPA_NICK", "KELPA_LANG", "ru", "", "ru"},
    {"address holding the nick placeholder", "KELPA_IP", "n", "", "KELPA_NICK", "KELPA_NICK"},
    {"language holding the nick placeholder", "KELPA_LANG", "n", "KELPA_NICK", "", "KELPA_NICK"},
    {"nick holding itself", "KELPA_NICK KELPA_NICK", "xKELPA_NICKx", "", "",
     "xKELPA_NICKx xKELPA_NICKx"},
    {"language holding itself", "KELPA_LANG", "", "KELPA_LANG", "", "KELPA_LANG"},
    {"address holding itself", "KELPA_IP", "", "", "KELPA_IP", "KELPA_IP"},
    {"inserted text completes a placeholder", "KELPA_NICKNICK", "KELPA_", "", "", "KELPA_NICK"},
    {"later pass sees the completed word", "KELPA_NICKIP", "KELPA_", "", "9.9.9.9", "9.9.9.9"},
    {"bytes copied exactly", std::string("a\r\nb\rc\n\x80\xff\x01", 10) + "KELPA_IP", "", "",
     "\xe9", std::string("a\r\nb\rc\n\x80\xff\x01", 10) + "\xe9"},
    {"NUL ends the text", std::string("KELPA_NICK\0KELPA_IP", 19), "n", "", "a", "n"},
    {"NUL right after a placeholder's beginning", std::string("xKELPA_NI\0CK", 12), "n", "", "",
     "xKELPA_NI"},
    {"empty text", "", "n", "l", "a", ""},
    // Placeholders that share bytes, and values that run into a later pass's placeholder.
    {"all three beside near misses", "<KELPA_NICK|KELPA_LANG|KELPA_IP|KELPA_X|KELPA_>", "n", "l",
     "a", "<n|l|a|KELPA_X|KELPA_>"},
    {"a placeholder's last K begins another", "KELPA_NICKELPA_IP", "x", "", "a", "xELPA_IP"},
    {"an empty nick joins a later placeholder", "KELPA_KELPA_NICKLANG", "", "l", "", "l"},
    {"an empty language joins the address", "KELPA_KELPA_LANGIP", "", "", "a", "a"},
    {"a nick that ends a later placeholder", "KELPA_KELPA_NICK", "IP", "", "a", "a"},
    {"a language that ends the address placeholder", "KELPA_KELPA_LANG", "", "IP", "a", "a"},
};

TEST(FillTemplate, ReplacesThePlaceholdersPassByPass) {
    for (const auto& c : fill_cases) {
        EXPECT_EQ(fill_template(c.text, c.nick, c.language, c.address), c.expected) << c.name;
    }
}

// Feeds `pieces` to a filler the way a reader does: what the filler hands back goes again
// at the front of the next piece. Checks after each piece that at most 9 bytes wait.
std::string feed_filler(const FillCase& c, const std::vector<std::string_view>& pieces) {
    TemplateFiller filler{c.nick, c.language, c.address};
    std::string out;
    std::string waiting;
    for (const std::string_view piece : pieces) {
        waiting += piece;
        waiting.erase(0, filler.fill(waiting, false, out));
        EXPECT_LE(waiting.size(), 9u) << c.name;
    }
    filler.fill(waiting, true, out);
    return out;
}

// The generation's filling with `pieces` as the reads of the template, short reads as a
// file or a pipe may give them.
std::string fill_as_read(const FillCase& c, const std::vector<std::string_view>& pieces) {
    std::size_t next = 0;
    std::string_view reading;
    const auto read = [&](char* into, std::size_t size) {
        while (reading.empty() && next < pieces.size()) {
            reading = pieces[next++];
        }
        const std::size_t count = reading.copy(into, size);
        reading.remove_prefix(count);
        return count;
    };
    std::string out;
    fill_in_pieces({c.nick, c.language, c.address}, template_block_size, read,
                   [&](std::string_view filled) { out += filled; });
    return out;
}

// `text` cut after `first` bytes, then every `rest` bytes.
std::vector<std::string_view> cut(std::string_view text, std::size_t first, std::size_t rest) {
    std::vector<std::string_view> pieces{text.substr(0, first)};
    for (std::size_t at = first; at < text.size(); at += rest) {
        pieces.push_back(text.substr(at, rest));
    }
    return pieces;
}

// The streamed forms must give the same result wherever the pieces are cut; the filler itself
// is given the text up to its NUL byte, where the generation stops.
TEST(FillTemplate, PiecesMayBeCutAnywhere) {
    for (const auto& c : fill_cases) {
        const std::string_view text{c.text};
        const std::string_view before_nul = text.substr(0, text.find('\0'));
        for (std::size_t first = 0; first <= text.size(); ++first) {
            for (const std::size_t rest : {std::size_t{1}, std::size_t{3}, std::size_t{9}}) {
                ASSERT_EQ(fill_as_read(c, cut(text, first, rest)), c.expected)
                    << c.name << ": read " << first << ", then " << rest;
                if (first <= before_nul.size()) {
                    ASSERT_EQ(feed_filler(c, cut(before_nul, first, rest)), c.expected)
                        << c.name << ": first piece " << first << ", then " << rest;
                }
            }
        }
    }
}

TEST(FillTemplate, HeldBackBytesStaySmall) {
    // A piece that ends in a beginning of a placeholder holds back only that beginning, and
    // each later pass holds back at most its own placeholder's beginning too.
    TemplateFiller filler{"n", "l", "a"};
    std::string out;
    const std::string piece = std::string(100, '.') + "KELPA_NIC";
    EXPECT_EQ(filler.fill(piece, false, out), 100u);
    EXPECT_EQ(out, std::string(100, '.'));
    EXPECT_EQ(filler.fill("KELPA_NICK", false, out), 10u);
    EXPECT_EQ(out, std::string(100, '.') + "n");
    // The nick ends in a beginning of the address placeholder: the last pass holds it.
    TemplateFiller held_by_last{"KELPA_I", "", ""};
    out.clear();
    EXPECT_EQ(held_by_last.fill("xKELPA_NICK", false, out), 11u);
    EXPECT_EQ(out, "x");
    held_by_last.fill("P", true, out);
    EXPECT_EQ(out, "x");
}

// Large texts go through in several blocks: a placeholder across every block boundary.
TEST(FillTemplate, LongTextsGiveTheSameResult) {
    for (const std::size_t period : {std::size_t{1000}, std::size_t{65531}, std::size_t{65536}}) {
        std::string text;
        std::string expected;
        for (int i = 0; i < 40; ++i) {
            text += std::string(period - 10, '.') + "KELPA_NICK";
            expected += std::string(period - 10, '.') + "<nick>";
        }
        EXPECT_EQ(fill_template(text, "<nick>", "", ""), expected) << period;
    }
    // Placeholders back to back past three 64 KiB blocks: a block's size is no multiple of
    // the placeholder's, so each boundary cuts one short and its beginning must wait.
    std::string text;
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        text += "KELPA_NICK";
        expected += "<nick>";
    }
    EXPECT_EQ(fill_template(text, "<nick>", "", ""), expected) << "back to back";
}

} // namespace
} // namespace kelpa
