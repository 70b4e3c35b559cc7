#include "text/narrow_text.h"

#include "generation/generation.h"
#include "settings/settings.h"
#include "tests/output/support.h"
#include "tests/seams/generate.h"
#include "tests/text/narrow_set.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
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

struct LostCase {
    std::string set;
    std::string utf8;
    std::string narrow;
};

// Exactly the characters the set lacks become '?', one per UTF-16 unit; a byte that is no
// UTF-8 at all, or a sequence cut short, counts as one character.
TEST(NarrowText, LostCharactersBecomeQuestionMarks) {
    const std::vector<LostCase> cases = {
        {"C", "П\U0001F600", "П\U0001F600"}, {"CP1251", "Пé?", "\xcf??"},
        {"CP1251", "a\U0001F600b", "a??b"},  {"CP1252", "éПр", "\xe9??"},
        {"CP1252", "x\xffy", "x?y"},         {"CP1252", "\xd0", "?"},
        {"CP1252", "plain", "plain"},
    };
    for (const LostCase& c : cases) {
        const test::NarrowSet in_force{c.set};
        if (!in_force.why_not().empty()) {
            continue;
        }
        EXPECT_EQ(to_narrow(c.utf8), c.narrow) << c.set << ": " << c.utf8;
    }
}

struct XmlOutputCase {
    std::string set;
    std::string xml;   // the nick and the address in an .xml output
    std::string other; // the same in any other output
};

// The window's text reaches every output by the '?' rule when the template declares no
// encoding, an XML output escaped.
TEST(NarrowText, OutputsNarrowTheWindowsTextByTheSameRule) {
    const test::ScratchFolder folder;
    const std::string ini = folder / "kelpa.INI";
    const std::string template_path = folder / "t.tml";
    test::write_file(template_path, "KELPA_NICK|KELPA_IP");
    const std::string nick = "Пé\U0001F600 <1>";
    const std::string address = "адрес";
    const std::vector<XmlOutputCase> cases = {
        {"C", "Пé\U0001F600 &lt;1&gt;|адрес", "Пé\U0001F600 <1>|адрес"},
        {"CP1251", "\xcf??? &lt;1&gt;|\xe0\xe4\xf0\xe5\xf1", "\xcf??? <1>|\xe0\xe4\xf0\xe5\xf1"},
        {"CP1252", "?\xe9?? &lt;1&gt;|?????", "?\xe9?? <1>|?????"},
    };
    for (const XmlOutputCase& c : cases) {
        const test::NarrowSet in_force{c.set};
        if (!in_force.why_not().empty()) {
            continue;
        }
        const std::vector<std::pair<std::string, std::string>> outputs = {{"o.xml", c.xml},
                                                                          {"o.txt", c.other}};
        for (const auto& [name, expected] : outputs) {
            const std::string output = folder / name;
            test::write_file(ini,
                             "[Main]\r\nifile=" + template_path + "\r\nofile=" + output + "\r\n");
            ASSERT_TRUE(generate({nick, false, address}, ini)) << c.set << ": " << name;
            EXPECT_EQ(test::read_file(output), expected) << c.set << ": " << name;
        }
    }
}

// A letter the code page lacks is never read as a look-alike, which could name another file
// that exists: "Renā" is not "Rena", and an ideographic space is not a space.
TEST(NarrowText, UnicodeSettingsGiveNoLookAlikes) {
    const test::ScratchFolder folder;
    const std::string ini = folder / "kelpa.INI";
    const std::u16string text = u"[Main]\r\nifile=Ren\u0101\\t\u3000.tml\r\n";
    std::string utf16_file = "\xFF\xFE";
    for (const char16_t unit : text) {
        utf16_file += static_cast<char>(unit & 0xFF);
        utf16_file += static_cast<char>(unit >> 8);
    }
    test::write_file(ini, utf16_file);
    const std::string read = read_setting(ini, "Main", "ifile", "");
    EXPECT_EQ(read, to_narrow("Ren\u0101\\t\u3000.tml"));
    EXPECT_NE(read, "Rena\\t .tml");
    for (const NarrowSetCase& set : narrow_sets) {
        const test::NarrowSet in_force{set.name};
        if (set.name == "CP1252" && in_force.why_not().empty()) {
            EXPECT_EQ(read_setting(ini, "Main", "ifile", ""), "Ren?\\t?.tml");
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
