#include "text/narrow_text.h"

#include "output/settings.h"
#include "tests/output/support.h"
#include "tests/text/narrow_set.h"

#include <gtest/gtest.h>

#include <iostream>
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

TEST(NarrowText, OneRuleForEveryNarrowSet) {
    for (const NarrowSetCase& set : narrow_sets) {
        const test::NarrowSet in_force{set.name};
        if (!in_force.why_not().empty()) {
            std::cout << "skipping " << set.name << ": " << in_force.why_not() << "\n";
            continue;
        }
        for (const Conversion& c : set.conversions) {
            EXPECT_EQ(to_narrow(c.utf8), c.narrow) << set.name << ": " << c.utf8;
            if (c.narrow.find('?') == std::string::npos) {
                EXPECT_EQ(from_narrow(c.narrow), c.utf8) << set.name << ": " << c.utf8;
            }
        }
    }
}

// A Unicode settings file reads back in the narrow set by the same rule as the window's text.
TEST(NarrowText, SettingsFilesInUnicodeFollowTheSameRule) {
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
    for (const NarrowSetCase& set : narrow_sets) {
        const test::NarrowSet in_force{set.name};
        if (!in_force.why_not().empty()) {
            continue;
        }
        for (const std::string& bytes : {utf8_file, utf16_file}) {
            test::write_file(ini, bytes);
            EXPECT_EQ(read_setting(ini, "Main", "helptext", ""), to_narrow(value)) << set.name;
        }
    }
    // What used to differ: the C locale reads the letters back, not a transliteration.
    const test::NarrowSet c_locale{"C"};
    if (c_locale.why_not().empty()) {
        test::write_file(ini, utf8_file);
        EXPECT_EQ(read_setting(ini, "Main", "helptext", ""), value);
    }
}

} // namespace
} // namespace kelpa
