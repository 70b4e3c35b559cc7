#include "text/narrow_text.h"

#include "output/settings.h"
#include "tests/output/support.h"
#include "tests/text/narrow_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelpa {
namespace {

struct Conversion {
    std::string utf8;
    std::string narrow;
};

struct NarrowSetCase {
    std::string name;
    std::vector<Conversion> conversions;
};

// Characters the set lacks become one '?' per UTF-16 unit, never a look-alike.
const std::vector<NarrowSetCase> narrow_sets = {
    // The C locale counts as UTF-8.
    {"C", {{"При", "При"}, {"é", "é"}, {"\U0001F600", "\U0001F600"}, {"plain", "plain"}}},
    {"CP1251",
     {{"При", "\xcf\xf0\xe8"},
      {"Ёж", "\xa8\xe6"},
      {"é", "?"},
      {"Ā", "?"},
      {"\U0001F600", "??"},
      {"a\U0001F600b", "a??b"},
      {"plain", "plain"}}},
    {"CP1252",
     {{"é€", "\xe9\x80"},
      {"При", "???"},
      {"Ā", "?"},
      {"\U0001F600", "??"},
      {"aПb", "a?b"},
      {"plain", "plain"}}},
};

// One test per set, named after it: a set the platform cannot put in force here shows as
// skipped, and a run can pick its set with a filter (the Windows build's code page is the
// one in force when the program starts).
class NarrowText : public ::testing::TestWithParam<NarrowSetCase> {
protected:
    void SetUp() override {
        if (!in_force_.why_not().empty()) {
            GTEST_SKIP() << in_force_.why_not();
        }
    }

private:
    const test::NarrowSet in_force_{GetParam().name};
};

TEST_P(NarrowText, OneRuleForEveryNarrowSet) {
    const NarrowSetCase& set = GetParam();
    for (const Conversion& c : set.conversions) {
        EXPECT_EQ(to_narrow(c.utf8), c.narrow) << set.name << ": " << c.utf8;
        if (c.narrow.find('?') == std::string::npos) {
            EXPECT_EQ(from_narrow(c.narrow), c.utf8) << set.name << ": " << c.utf8;
        }
    }
}

// A Unicode settings file reads back in the narrow set by the same rule as the window's text.
TEST_P(NarrowText, SettingsFilesInUnicodeFollowTheSameRule) {
    const test::ScratchFolder folder;
    const std::string ini = folder / "kelpa.INI";
    const std::string value = "При \U0001F600";
    const std::string utf8_file = "\xEF\xBB\xBF[Main]\r\nhelptext=" + value + "\r\n";
    const std::u16string utf16_text = u"[Main]\r\nhelptext=При \U0001F600\r\n";
    std::string utf16_file = "\xFF\xFE";
    for (const char16_t unit : utf16_text) {
        utf16_file += static_cast<char>(unit & 0xFF);
        utf16_file += static_cast<char>(unit >> 8);
    }
    for (const std::string& bytes : {utf8_file, utf16_file}) {
        test::write_file(ini, bytes);
        EXPECT_EQ(read_setting(ini, "Main", "helptext", ""), to_narrow(value)) << GetParam().name;
    }
    // What used to differ: the C locale reads the letters back, not a transliteration.
    if (GetParam().name == "C") {
        test::write_file(ini, utf8_file);
        EXPECT_EQ(read_setting(ini, "Main", "helptext", ""), value);
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, NarrowText, ::testing::ValuesIn(narrow_sets),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace kelpa
