/*
 * Checks how spaces are taken out of a nick while the caret keeps a sensible place, and how a
 * default nick is made from a time in seconds. The SpaceCase values drive the first part through
 * one parameterized test. For the second, nick_number extracts the number and answers -1 for
 * another form, so the range checks also catch a malformed nick.
 */
#include "dialog/nick.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>

namespace kelpa {
namespace {

struct SpaceCase {
    const char* name;
    std::string text;
    std::size_t caret;
    // When spaces go, the caret steps back by one, however many there were, and is then held
    // within the shorter text. With three spaces removed, 7 gives 6, while 8 at the end of "xa b c
    // d" gives 7 and is cut to 5, the length of "xabcd".
    FieldText expected;
};

void PrintTo(const SpaceCase& c, std::ostream* out) {
    *out << c.name;
}

class RemoveSpaces : public testing::TestWithParam<SpaceCase> {};

TEST_P(RemoveSpaces, GivesTextAndCaret) {
    const SpaceCase& c = GetParam();
    EXPECT_EQ(remove_spaces(c.text, c.caret), c.expected);
}

// Carets count characters; the Cyrillic cases catch a caret counted in bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveSpaces,
    testing::Values(
        SpaceCase{"TypedBetweenLetters", "a b", 2, {"ab", 1}},
        SpaceCase{"TypedAtEnd", "nick ", 5, {"nick", 4}},
        SpaceCase{"TypedAtStart", " ab", 1, {"ab", 0}},
        SpaceCase{"CaretAtStartStaysThere", " ab", 0, {"ab", 0}},
        SpaceCase{"PasteWithThreeSpacesMovesBackByOne", "a b c dnick", 7, {"abcdnick", 6}},
        SpaceCase{"PasteAtEndClampsToEnd", "xa b c d", 8, {"xabcd", 5}},
        SpaceCase{"OnlySpaces", "   ", 3, {"", 0}}, SpaceCase{"TabKept", "a\tb", 2, {"a\tb", 2}},
        SpaceCase{"TabKeptSpaceRemoved", "a\t b", 3, {"a\tb", 2}},
        SpaceCase{"NoBreakSpaceKept", "a\u00a0b", 2, {"a\u00a0b", 2}},
        SpaceCase{"EmptyField", "", 0, {"", 0}},
        SpaceCase{"NoSpaceLeavesCaretUntouched", "abc", 1, {"abc", 1}},
        SpaceCase{"CyrillicTypedSpace", "Ник ок", 4, {"Никок", 3}},
        SpaceCase{"CyrillicPasteClampsInCharacters", "Никы ы ы", 8, {"Никыыы", 6}},
        SpaceCase{"DefaultNickUntouched", "ПоменяйНик(4711)", 16, {"ПоменяйНик(4711)", 16}}),
    [](const testing::TestParamInfo<SpaceCase>& info) { return std::string(info.param.name); });

// The number inside "ПоменяйНик(n)", or -1 when the nick has another form.
long nick_number(const std::string& nick) {
    const std::string prefix = "ПоменяйНик(";
    // The two extra bytes are one digit and the closing bracket, so empty brackets are refused
    // here.
    if (nick.rfind(prefix, 0) != 0 || nick.size() < prefix.size() + 2 || nick.back() != ')') {
        return -1;
    }
    const std::string digits = nick.substr(prefix.size(), nick.size() - prefix.size() - 1);
    // Gives each number a single spelling: "0" is accepted, "007" is not.
    if (digits.size() > 4 || (digits.size() > 1 && digits[0] == '0')) {
        return -1;
    }
    long n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return -1;
        }
        n = n * 10 + (c - '0');
    }
    return n;
}

TEST(DefaultNick, HasTheFormAndRangeForManySeconds) {
    std::set<long> seen;
    for (std::time_t now = 1'700'000'000; now < 1'700'020'000; ++now) {
        const std::string nick = default_nick(now);
        const long n = nick_number(nick);
        ASSERT_GE(n, 0) << nick;
        ASSERT_LE(n, 9999) << nick;
        seen.insert(n);
    }
    // Spread over the whole range, not stuck on a few values or a narrower modulus.
    EXPECT_GT(seen.size(), 5000u);
    // The set is ordered, so begin and rbegin are the smallest and largest numbers seen.
    EXPECT_LT(*seen.begin(), 100);
    EXPECT_GT(*seen.rbegin(), 9900);
}

TEST(DefaultNick, HasTheFormForExtremeSeconds) {
    // Seconds before 1970 are negative. A plain signed remainder could put a minus sign in the
    // nick, which nick_number would refuse.
    for (const std::time_t now : {std::time_t{0}, std::time_t{-1}, std::time_t{2147483647}}) {
        const long n = nick_number(default_nick(now));
        EXPECT_GE(n, 0) << now;
        EXPECT_LE(n, 9999) << now;
    }
}

// The same second gives the same nick, and the same one on both builds.
TEST(DefaultNick, SameSecondSameNickOnEveryBuild) {
    EXPECT_EQ(default_nick(1'700'000'000), default_nick(1'700'000'000));
    EXPECT_EQ(default_nick(1'700'000'000), "ПоменяйНик(836)");
    EXPECT_EQ(default_nick(0), "ПоменяйНик(8271)");
    if constexpr (sizeof(std::time_t) >= 8) {
        // Adding 2^32 leaves the low 32 bits unchanged, and the nick must stay the same too. A
        // 32-bit time_t could not hold the sum, hence the condition.
        const auto later = static_cast<std::time_t>((std::int64_t{1} << 32) + 1'700'000'000);
        EXPECT_EQ(default_nick(later), "ПоменяйНик(836)");
    }
}

} // namespace
} // namespace kelpa
