#include "output/generation.h"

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
    {"NUL is ordinary here", std::string("KELPA_NICK\0KELPA_IP", 19), "n", "", "a",
     std::string("n\0a", 3)},
    {"empty text", "", "n", "l", "a", ""},
};

TEST(FillTemplate, ReplacesThePlaceholdersPassByPass) {
    for (const auto& c : fill_cases) {
        EXPECT_EQ(fill_template(c.text, c.nick, c.language, c.address), c.expected) << c.name;
    }
}

class Collect : public ByteSink {
public:
    void write(std::string_view bytes) override { text += bytes; }
    void finish() override { finished = true; }
    std::string text;
    bool finished = false;
};

// The streamed form must give the same result wherever the pieces are cut.
TEST(FillTemplate, PiecesMayBeCutAnywhere) {
    for (const auto& c : fill_cases) {
        for (std::size_t first = 0; first <= c.text.size(); ++first) {
            for (const std::size_t rest : {std::size_t{1}, std::size_t{3}, std::size_t{9}}) {
                Collect out;
                TemplateFiller filler{c.nick, c.language, c.address, out};
                const std::string_view text{c.text};
                filler.write(text.substr(0, first));
                for (std::size_t at = first; at < text.size(); at += rest) {
                    filler.write(text.substr(at, rest));
                }
                filler.finish();
                EXPECT_TRUE(out.finished);
                ASSERT_EQ(out.text, c.expected)
                    << c.name << ": first piece " << first << ", then " << rest;
            }
        }
    }
}

TEST(FillTemplate, HeldBackBytesStaySmall) {
    // A piece that ends in a beginning of every placeholder holds back at most 9 bytes.
    Collect out;
    TemplateFiller filler{"n", "l", "a", out};
    const std::string piece = std::string(100, '.') + "KELPA_NIC";
    filler.write(piece);
    EXPECT_EQ(out.text, std::string(100, '.'));
    filler.write("K");
    EXPECT_EQ(out.text, std::string(100, '.') + "n");
    filler.finish();
    EXPECT_EQ(out.text, std::string(100, '.') + "n");
}

} // namespace
} // namespace kelpa
