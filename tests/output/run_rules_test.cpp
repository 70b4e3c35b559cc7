// Rules both builds share about how a run ends: the journal's name and place, which names are
// our leftovers, the wait for an output in use, and the bound on filled text.
#include "generation/fill_bound.h"
#include "generation/generation.h"
#include "output/journal_record.h"
#include "output/run_files.h"
#include "tests/output/fill_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelpa {
namespace {

TEST(Journal, NamesAreNeverTakenForLeftoversOrLocks) {
    // The journals share the state folder with the locks, whose cleanup must pass them by, as
    // must every cleanup of leftovers.
    const FileIdentity output{0x801, 42};
    const std::vector<std::string> names = {
        journal_file_name(output),
        journal_file_name({0, 0}),
        set_aside_file_name(output, "Ab3dEf6hIj9k"),
        set_aside_file_name(output, ""),
    };
    for (const std::string& name : names) {
        EXPECT_FALSE(is_leftover_name(name)) << name;
        EXPECT_FALSE(is_lock_name(name)) << name;
    }
    EXPECT_TRUE(is_lock_name(lock_file_name(output)));
    EXPECT_FALSE(is_leftover_name(lock_file_name(output)));
}

TEST(Journal, FoldersPreferTheUsersStateFolder) {
    struct Case {
        const char* state_home;
        const char* home;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"/s", "/h", {"/s/kelpa", "/h/.local/state/kelpa", "/t/kelpa-journals-1000"}},
        {nullptr, "/h", {"/h/.local/state/kelpa", "/t/kelpa-journals-1000"}},
        {"", "/h", {"/h/.local/state/kelpa", "/t/kelpa-journals-1000"}},
        {"relative", "/h", {"/h/.local/state/kelpa", "/t/kelpa-journals-1000"}},
        {"/s", nullptr, {"/s/kelpa", "/t/kelpa-journals-1000"}},
        {nullptr, nullptr, {"/t/kelpa-journals-1000"}},
        {nullptr, "", {"/t/kelpa-journals-1000"}},
        {nullptr, "h", {"/t/kelpa-journals-1000"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(journal_folders(c.state_home, c.home, "/t", 1000), c.expected)
            << (c.state_home ? c.state_home : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
    EXPECT_EQ(lock_file_name({0x801, 42}), "kelpa-lock-0000000000000801-000000000000002a");
}

TEST(Leftovers, OnlyOurTemporaryNamesCount) {
    struct Case {
        const char* name;
        bool ours;
    };
    const std::vector<Case> cases = {
        {".kelpa-AbC123xyz789", true},
        {".kelpa-000000000000", true},
        {".kelpa-AbC123xyz78", false},
        {".kelpa-AbC123xyz7890", false},
        {".kelpa-AbC123xyz789.tmp", false},
        {".kelpa-backup2024.tmp", false},
        {".kelpa-config", false},
        {".kelpa-AbC123-yz789", false},
        {".kelpa-ABC-12", false},
        {".kelpa-ABCDEF.xml", false},
        {"kelpa-ABCDEF", false},
        {".Kelpa-ABCDEF", false},
        {"DCPlusPlus.xml", false},
        {"kelpa-journal-cbf29ce484222325-x.xml.old", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_leftover_name(c.name), c.ours) << c.name;
    }
}

TEST(OutputLock, WaitsABoundedNumberOfTries) {
    for (const int succeeds_at : {1, 3, output_lock_tries, output_lock_tries + 1}) {
        int tries = 0;
        int slept = 0;
        const bool locked = lock_within_wait([&] { return ++tries == succeeds_at; },
                                             [&](int milliseconds) { slept += milliseconds; });
        EXPECT_EQ(locked, succeeds_at <= output_lock_tries) << succeeds_at;
        EXPECT_EQ(tries, std::min(succeeds_at, output_lock_tries)) << succeeds_at;
        EXPECT_EQ(slept, (tries - 1) * output_lock_poll_milliseconds) << succeeds_at;
    }
}

// The worst piece for a set of values: nothing but the placeholder that grows the most,
// back to back. Filled, it stays near the bound, and ordinary values fill whole blocks.
TEST(FillBound, APieceFillsToNoMoreThanTheBound) {
    struct Case {
        std::string name;
        std::string nick;
        std::string language;
        std::string address;
        std::string placeholder; // the one that grows the most
        std::size_t at_least;    // the piece size expected at least
    };
    constexpr std::size_t largest = std::size_t{256} << 10;
    const std::vector<Case> cases = {
        {"ordinary values", "Nick(1234)", ".\\russian.xml", "192.168.100.200", "KELPA_IP", largest},
        {"an escaped long language", "Nick", std::string(2047 * 5, '&'), "10.0.0.1", "KELPA_LANG",
         64},
        {"a long nick", std::string(100000, 'n'), "", "", "KELPA_NICK", 64},
        {"a nick bringing in a long language", std::string(1000, 'x') + "KELPA_LANG",
         std::string(5000, 'l'), "1.2.3.4", "KELPA_NICK", 1},
        {"values longer than the bound", std::string(3 << 20, 'n'), "", "", "KELPA_NICK", 1},
    };
    for (const Case& c : cases) {
        const std::size_t piece = template_piece_size(c.nick, c.language, c.address, largest);
        EXPECT_GE(piece, c.at_least) << c.name;
        EXPECT_LE(piece, largest) << c.name;
        std::string text;
        while (text.size() < piece) {
            text += c.placeholder;
        }
        text.resize(piece);
        const std::size_t filled = fill_template(text, c.nick, c.language, c.address).size();
        // One placeholder cut at the piece's end may still be filled with the next piece.
        const std::size_t one_value =
            std::max({c.nick.size(), c.language.size(), c.address.size()});
        EXPECT_LE(filled, std::max(filled_text_bound, one_value * 2)) << c.name;
    }
}

} // namespace
} // namespace kelpa
