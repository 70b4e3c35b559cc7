#include "text/narrow_text.h"

#include "generation/generation.h"
#include "tests/output/support.h"
#include "tests/text/narrow_set.h"
#include "text/xml_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelpa {
namespace {

struct EncodingCase {
    std::string encoding;
    std::string utf8;
    std::optional<std::string> bytes; // nothing: a set this program cannot write
};

// Every set writes what it holds and '?' for each UTF-16 unit of what it lacks, whatever the
// system's own set. The bytes are those of the sets' published tables.
TEST(Encoding, EachKnownSetWritesItsOwnBytes) {
    const std::vector<EncodingCase> cases = {
        {"UTF-8", "Вася", "\xd0\x92\xd0\xb0\xd1\x81\xd1\x8f"},
        {"UTF-8", "Café", "Caf\xc3\xa9"},
        {"UTF-8", "\U0001F600", "\xf0\x9f\x98\x80"},
        {"utf-8", "Ёж", "\xd0\x81\xd0\xb6"},
        {"windows-1251", "Вася", "\xc2\xe0\xf1\xff"},
        {"windows-1251", "Café", "Caf?"},
        {"windows-1251", "a\U0001F600b", "a??b"},
        {"WINDOWS-1251", "Ёж", "\xa8\xe6"},
        {"cp1251", "Вася", "\xc2\xe0\xf1\xff"},
        {"windows-1252", "Вася", "????"},
        {"windows-1252", "Café", "Caf\xe9"},
        {"windows-1252", "\U0001F600", "??"},
        {"Windows-1252", "€", "\x80"},
        {"KOI8-R", "Вася", "\xf7\xc1\xd3\xd1"},
        {"KOI8-R", "Café", "Caf?"},
        {"koi8-r", "a\U0001F600", "a??"},
        {"csKOI8R", "Ёж", "\xb3\xd6"},
        {"ISO-8859-1", "Вася", "????"},
        {"ISO-8859-1", "Café", "Caf\xe9"},
        {"ISO-8859-1", "\U0001F600", "??"},
        {"ISO-8859-1", "€", "?"},
        {"latin1", "é", "\xe9"},
        {"ISO_8859-1:1987", "é", "\xe9"},
        {"l1", "é", "\xe9"},
        {"IBM819", "é", "\xe9"},
        {"KOI8-U", "Вася і", "\xf7\xc1\xd3\xd1 \xa6"},
        {"IBM866", "Вася", "\x82\xa0\xe1\xef"},
        {"cp866", "Ёж", "\xf0\xa6"},
        {"ISO-8859-5", "Вася", "\xb2\xd0\xe1\xef"},
        {"cyrillic", "Ёж", "\xa1\xd6"},
        {"windows-1250", "ř", "\xf8"},
        {"ISO-8859-2", "ř", "\xf8"},
        {"ISO-8859-15", "€", "\xa4"},
        {"US-ASCII", "Café", "Caf?"},
        {"us-ascii", "a\U0001F600", "a??"},
        {"ANSI_X3.4-1968", "plain", "plain"},
        // Markup stays as it is: the values arrive XML-escaped.
        {"windows-1251", "&lt;Вася&gt;", "&lt;\xc2\xe0\xf1\xff&gt;"},
        // Names of no set this program writes.
        {"EBCDIC-FOO", "plain", std::nullopt},
        {"", "plain", std::nullopt},
        {"UTF-8//TRANSLIT", "plain", std::nullopt},
        {"windows-1251//IGNORE", "plain", std::nullopt},
        {"UTF-16", "plain", std::nullopt},
        {"IBM037", "plain", std::nullopt},
        {"windows-125", "plain", std::nullopt},
        {" UTF-8", "plain", std::nullopt},
    };
    for (const EncodingCase& c : cases) {
        EXPECT_EQ(to_encoding(c.encoding, c.utf8), c.bytes) << c.encoding << ": " << c.utf8;
    }
}

// What each system set gives a value (the template declares none, or the output is no XML).
struct BySet {
    std::string c;
    std::string cp1251;
    std::string cp1252;
};

struct OutputCase {
    std::string declaration; // at the template's start
    std::string output;      // the output's name
    BySet expected;          // the filled "KELPA_NICK|KELPA_LANG|KELPA_IP"
};

class EncodedOutput : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (!in_force_.why_not().empty()) {
            GTEST_SKIP() << in_force_.why_not();
        }
    }

    const std::string& pick(const BySet& by_set) const {
        return GetParam() == "C"        ? by_set.c
               : GetParam() == "CP1251" ? by_set.cp1251
                                        : by_set.cp1252;
    }

private:
    const test::NarrowSet in_force_{GetParam()};
};

constexpr std::string_view no_declaration = "";

// The typed values go into an XML output in the set its template declares; other outputs,
// and templates that declare none, get the system's set as before. The language text comes
// from a Unicode settings file, so each system set reads it by its own rule first.
TEST_P(EncodedOutput, ValuesTakeTheSetTheTemplateDeclares) {
    const std::string escaped_utf8 = "\xd0\x92\xd0\xb0\xd1\x81\xd1\x8f&lt;&amp;&gt;|"
                                     "\xd0\x81\xd0\xb6|Caf\xc3\xa9";
    const BySet in_system_set{escaped_utf8, "\xc2\xe0\xf1\xff&lt;&amp;&gt;|\xa8\xe6|Caf?",
                              "????&lt;&amp;&gt;|??|Caf\xe9"};
    const BySet verbatim{"Вася<&>|Ёж|Café", "\xc2\xe0\xf1\xff<&>|\xa8\xe6|Caf?",
                         "????"
                         "<&>|??|Caf\xe9"};
    const std::string cp1251_nick = "\xc2\xe0\xf1\xff&lt;&amp;&gt;|";
    const std::string koi8_nick = "\xf7\xc1\xd3\xd1&lt;&amp;&gt;|";
    const std::vector<OutputCase> cases = {
        {"<?xml version=\"1.0\" encoding=\"windows-1251\"?>",
         "o.xml",
         {cp1251_nick + "\xa8\xe6|Caf?", cp1251_nick + "\xa8\xe6|Caf?", cp1251_nick + "??|Caf?"}},
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>",
         "o.XML",
         {"????&lt;&amp;&gt;|??|Caf\xe9", "????&lt;&amp;&gt;|??|Caf\xe9",
          "????&lt;&amp;&gt;|??|Caf\xe9"}},
        {"\xEF\xBB\xBF<?xml version='1.0' encoding='koi8-r'?>",
         "o.xml",
         {koi8_nick + "\xb3\xd6|Caf?", koi8_nick + "\xb3\xd6|Caf?", koi8_nick + "??|Caf?"}},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
         "o.xml",
         {"????&lt;&amp;&gt;|??|Caf\xe9", "????&lt;&amp;&gt;|??|Caf\xe9",
          "????&lt;&amp;&gt;|??|Caf\xe9"}},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
         "o.xml",
         {escaped_utf8, escaped_utf8,
          "\xd0\x92\xd0\xb0\xd1\x81\xd1\x8f&lt;&amp;&gt;|??|Caf\xc3\xa9"}},
        {"<?xml version=\"1.0\"?>", "o.xml", in_system_set},
        {std::string(no_declaration), "o.xml", in_system_set},
        {" <?xml version=\"1.0\" encoding=\"windows-1252\"?>", "o.xml", in_system_set},
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>", "o.txt", verbatim},
        {"<?xml version=\"1.0\" encoding=\"EBCDIC-FOO\"?>", "o.xml.txt", verbatim},
    };
    const test::ScratchFolder folder;
    const std::string ini = folder / "kelpa.INI";
    const std::string template_path = folder / "t.tml";
    for (const OutputCase& c : cases) {
        const std::string output = folder / c.output;
        test::write_file(ini, "\xEF\xBB\xBF[Main]\r\nifile=" + template_path +
                                  "\r\nofile=" + output + "\r\nlangfile=Ёж\r\n");
        const std::string text = "|KELPA_NICK|KELPA_LANG|KELPA_IP|";
        test::write_file(template_path, c.declaration + text);
        EXPECT_EQ(test::outcome(try_generate({"Вася<&>", true, "Café"}, ini)), "")
            << c.declaration << " " << c.output;
        EXPECT_EQ(test::read_file(output), c.declaration + "|" + pick(c.expected) + "|")
            << c.declaration << " " << c.output;
    }
}

// Language text the system's set cannot decode becomes '?' once converted: bytes that are no
// UTF-8 in the C locale.
TEST(Encoding, UndecodableLanguageBytesBecomeQuestionMarks) {
    const test::NarrowSet in_force{"C"};
    if (!in_force.why_not().empty()) {
        GTEST_SKIP() << in_force.why_not();
    }
    const test::ScratchFolder folder;
    const std::string ini = folder / "kelpa.INI";
    const std::string template_path = folder / "t.tml";
    const std::string output = folder / "o.xml";
    test::write_file(ini, "[Main]\r\nifile=" + template_path + "\r\nofile=" + output +
                              "\r\nlangfile=a\xff\xd0\r\n");
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";
    test::write_file(template_path, declaration + "KELPA_LANG");
    EXPECT_EQ(test::outcome(try_generate({"n", true, "a"}, ini)), "");
    EXPECT_EQ(test::read_file(output), declaration + "a??");
}

INSTANTIATE_TEST_SUITE_P(Sets, EncodedOutput, ::testing::Values("C", "CP1251", "CP1252"),
                         [](const auto& info) { return info.param; });

struct UnknownCase {
    std::string nick;
    bool language_wanted;
    std::string failure; // empty: written, with `written` in place of the placeholders
    std::string written;
};

// A set this program cannot write takes plain ASCII values as before, and fails for any
// others rather than write a file the client would misread.
TEST(Encoding, AnUnknownSetTakesOnlyPlainAscii) {
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"EBCDIC-FOO\"?>";
    const std::string failure =
        "the template declares an encoding this program cannot write: EBCDIC-FOO";
    const std::vector<UnknownCase> cases = {
        {"Vasya<1>", false, "", "Vasya&lt;1&gt;||10.0.0.1"},
        {"Vasya", true, "", "Vasya|lang.xml|10.0.0.1"},
        {"Вася", false, failure, ""},
        {"\U0001F600", false, failure, ""},
    };
    const test::ScratchFolder folder;
    const std::string ini = folder / "kelpa.INI";
    const std::string template_path = folder / "t.tml";
    test::write_file(template_path, declaration + "KELPA_NICK|KELPA_LANG|KELPA_IP");
    for (const UnknownCase& c : cases) {
        const std::string output = folder / "o.xml";
        std::filesystem::remove(output);
        test::write_file(ini, "[Main]\r\nifile=" + template_path + "\r\nofile=" + output +
                                  "\r\nlangfile=lang.xml\r\n");
        EXPECT_EQ(test::outcome(try_generate({c.nick, c.language_wanted, "10.0.0.1"}, ini)),
                  c.failure)
            << c.nick;
        if (c.failure.empty()) {
            EXPECT_EQ(test::read_file(output), declaration + c.written) << c.nick;
        } else {
            EXPECT_FALSE(std::filesystem::exists(output)) << c.nick;
        }
    }
    // Language text that is not plain ASCII fails alike.
    test::write_file(ini, "[Main]\r\nifile=" + template_path + "\r\nofile=" + (folder / "o.xml") +
                              "\r\nlangfile=caf\xe9\r\n");
    EXPECT_EQ(test::outcome(try_generate({"Vasya", true, "10.0.0.1"}, ini)), failure);
}

// The template's start is read ahead for its declaration and then filled like the rest: a
// placeholder on either side of that first read, or across its end, is replaced all the same.
TEST(Encoding, TheStartReadForTheDeclarationIsFilledLikeTheRest) {
    const test::ScratchFolder folder;
    const std::string ini = folder / "kelpa.INI";
    const std::string template_path = folder / "t.tml";
    const std::string output = folder / "o.xml";
    test::write_file(ini, "[Main]\r\nifile=" + template_path + "\r\nofile=" + output + "\r\n");
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"KOI8-R\"?>";
    for (const std::size_t at : {declaration_limit - 20, declaration_limit - 5, declaration_limit,
                                 declaration_limit + 3}) {
        const std::string filler(at - declaration.size(), 'x');
        test::write_file(template_path,
                         declaration + filler + "KELPA_NICK" + std::string(9000, 'y') + "KELPA_IP");
        EXPECT_EQ(test::outcome(try_generate({"Вася", false, "1.2.3.4"}, ini)), "") << at;
        EXPECT_EQ(test::read_file(output),
                  declaration + filler + "\xf7\xc1\xd3\xd1" + std::string(9000, 'y') + "1.2.3.4")
            << at;
    }
}

} // namespace
} // namespace kelpa
