// The settings reader held to the profile API itself, which reads the same file on its own: for
// each key of a table of awkward files, GetPrivateProfileStringW's answer must be the reader's.
#include "settings/settings.h"

#include "tests/output/support.h"
#include "text/wide_text_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>
#include <windows.h>

namespace kelpa {
namespace {

using namespace std::string_literals;

// The bytes of `text` in UTF-16, each unit as it is (an unpaired surrogate too), after a
// byte-order mark unless told otherwise.
std::string utf16(std::u16string_view text, bool big_endian, bool mark = true) {
    std::string bytes;
    for (const char16_t unit : mark ? u"\uFEFF"s + std::u16string(text) : std::u16string(text)) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += big_endian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// A section and a key, given in the code page.
struct Query {
    std::string section;
    std::string key;
};

struct ApiCase {
    std::string name;
    std::string file; // its bytes
    std::vector<Query> queries;
};

// Each key of `keys` in section Main.
std::vector<Query> in_main(const std::vector<std::string>& keys) {
    std::vector<Query> queries;
    for (const std::string& key : keys) {
        queries.push_back({"Main", key});
    }
    return queries;
}

// Padding for a line "p=..." so that what follows `head` and the padding begins at `offset`.
std::string padding_to(std::size_t offset, std::size_t head) {
    return std::string(offset - head - std::string_view("p=\r\n").size(), 'p');
}

std::vector<ApiCase> api_cases() {
    const std::string x3000(3000, 'x');
    const std::string x2046(2046, 'x');
    const std::string x2047(2047, 'x');
    const std::string x2048(2048, 'x');
    const std::string z5000(5000, 'z');
    std::vector<ApiCase> cases = {
        {"sections and keys in other case",
         "[MAIN]\r\nIfile=a\r\n[main]\r\nofile=b\r\n[oThEr]\r\nK=c\r\n",
         {{"Main", "ifile"}, {"main", "IFILE"}, {"Main", "ofile"}, {"other", "k"}}},
        {"blanks around everything",
         " \t [ \t Main \t ] \t\r\n \t ifile \t = \t v a l \t\v\f\x1a\r\n\x1a ofile\x1a=\x1a"
         "w\x1a\r\n\x1a",
         {{"Main", "ifile"}, {" Main\t", " ifile "}, {"Main", "ofile"}, {"\x1aMain", "ofile"}}},
        {"blanks that are not trimmed", "[Main]\r\na=\xA0v\xA0\r\nb\xA0=v\r\nif  ile=v\r\n",
         in_main({"a", "b", "b\xA0", "if ile", "if  ile"})},
        {"quotes",
         "[Main]\r\na=\"v\"\r\nb='v'\r\nc=\"v'\r\nd=\"\r\ne=''\r\nf=\"\"v\"\"\r\ng=  \" v \"  "
         "\r\nh=\"a\" \"b\"\r\ni='\r\nj=\"v\r\nk=v\"\r\n\"l\"=v\r\n",
         in_main({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "\"l\""})},
        {"duplicate keys and sections",
         "[Main]\r\nk=1\r\nK=2\r\n[Other]\r\nj=x\r\n[main]\r\nk=3\r\nj=4\r\n[Other]\r\nl=5\r\n",
         {{"Main", "k"}, {"Main", "j"}, {"Other", "j"}, {"Other", "l"}}},
        {"lines longer than the buffer",
         "[Main]\r\na=" + x3000 + "\r\nb=\"" + x2047 + "\"\r\nc=\"" + x2046 + "\"\r\nd=\"" + x2048 +
             "\"\r\ne=" + x2047 + "\r\nf=" + x2048 + "\r\ng='" + x3000 + "'\r\n" + z5000 +
             "=long name\r\nh=\"" + std::string(2045, 'x') + "\"\r\n",
         in_main({"a", "b", "c", "d", "e", "f", "g", z5000, "h"})},
        {"NUL bytes",
         "[Main]\r\na=ab\0cd\r\nb\0junk=v\r\nc=\0\"v\"\r\nd=\"v\0\"\r\ne=v \0 w\r\n[Ma\0in]\r\n"
         "f=x\r\n[Other \0]\r\ng=y\r\n"s,
         {{"Main", "a"},
          {"Main", "b"},
          {"Main", "c"},
          {"Main", "d"},
          {"Main", "e"},
          {"Ma", "f"},
          {"Main", "f"},
          {"Other ", "g"},
          {"Other", "g"}}},
        {"CR-only line ends", "[Main]\rk=cr\rj=2\r", in_main({"k", "j"})},
        {"every run of CR and LF ends a line", "[Main]\n\rk=1\r\r\nj=2\n\n\rl=3",
         in_main({"k", "j", "l"})},
        {"last line without end, with a value", "[Main]\r\nk=end", in_main({"k"})},
        {"last line without end, without =",
         "[Main]\r\nifile=v\r\n[Other]\r\nk",
         {{"Main", "ifile"}, {"Other", "k"}}},
        {"keys before any section",
         "k=top\r\n[Main]\r\nk=main\r\n[]\r\nk=empty\r\nj=empty\r\n",
         {{"", "k"}, {" ", "k"}, {"Main", "k"}, {"", "j"}}},
        {"no keys before the first section", "[]\r\nk=empty\r\n", {{"", "k"}}},
        {"lines of names only", "[Main]\r\nifile\r\nifile=v\r\nofile=w\r\nofile\r\n",
         in_main({"ifile", "ofile"})},
        {"empty names", "[Main]\r\n=v\r\n=w\r\n", in_main({"", " "})},
        {"comment marks are ordinary", "[Main]\r\n;k=x\r\nk=y\r\n#j=z\r\nl=v ;c\r\n",
         in_main({";k", "k", "#j", "j", "l"})},
        {"header brackets",
         "[Main] ; see "
         "[x]\r\nk=1\r\n[a]b]\r\nk=2\r\n[Other\r\nk3=3\r\n[x]=1\r\nk=4\r\n[y]]\r\nk=5\r\n",
         {{"Main] ; see [x", "k"},
          {"Main", "k"},
          {"a]b", "k"},
          {"a", "k"},
          {"a]b", "k3"},
          {"a]b", "[Other"},
          {"x", "k"},
          {"y]", "k"}}},
        {"high bytes in the code page",
         "[M\xe9]\r\n\xc4=\x80\x81\x9f\xe9\xff\r\n[\xc9t\xe9]\r\nk=v\r\n",
         {{"M\xe9", "\xc4"}, {"M\xc9", "\xc4"}, {"\xe9t\xe9", "k"}, {"\xc9t\xe9", "k"}}},
        {"UTF-8 with a byte-order mark",
         "\xEF\xBB\xBF[Main]\r\nk=\xC3\xA9\xD0\x96\xF0\x9F\x98\x80\r\nbad=a\xE2\x82x\xC0\xAF\xFF "
         "z\xED\xA0\x80\r\n[\xC3\x89t\xC3\xA9]\r\nj=v\r\n",
         {{"Main", "k"}, {"Main", "bad"}, {"\xc9t\xe9", "j"}, {"\xe9t\xe9", "j"}}},
        {"UTF-8 byte-order mark alone", "\xEF\xBB\xBF", in_main({"k"})},
        {"two bytes of a UTF-8 mark", "\xEF\xBB", in_main({"k"})},
        {"empty file", "", in_main({"k"})},
        // Double-byte characters where the code page has them (the second byte may be ']' or a
        // line end).
        {"double-byte characters",
         "[\x83\x5D]\r\nk=\x83\x5D\r\n[a\x83]\r\nj=v\r\nm=\x83\r\nn=2\r\no=\x83\nq=3\r\n",
         {{"\x83\x5D", "k"},
          {"\x83\x5D", "j"},
          {"a\x83", "j"},
          {"\x83\x5D", "m"},
          {"\x83\x5D", "n"},
          {"\x83\x5D", "o"},
          {"\x83\x5D", "q"}}},
        {"text after the mark is no mark", "[Main]\r\n\xEF\xBB\xBFk=v\r\n\xFF\xFEj=w\r\n",
         in_main({"k", "\xEF\xBB\xBFk", "\xFF\xFEj"})},
    };
    // The same text in UTF-16 either way round, and without its mark.
    const std::u16string wide =
        u"[Main]\r\nk=wide \u00e9 \u0416 \U0001F600\r\ns=\u3000v\u3000\r\nn=\u0085v\u00a0\r\n"
        u"u=a\xD800"
        u"b\xDC00"
        u"c\r\n[\u00c9t\u00e9]\r\nj=v\r\n\uFEFF[Other]\r\nk=o\r\n";
    const std::vector<Query> wide_queries = {
        {"Main", "k"},      {"Main", "s"},      {"Main", "n"},  {"Main", "u"},
        {"\xc9t\xe9", "j"}, {"\xe9t\xe9", "j"}, {"Other", "k"}, {"\xEF\xBB\xBFOther", "k"}};
    cases.push_back({"UTF-16LE", utf16(wide, false), wide_queries});
    cases.push_back({"UTF-16BE", utf16(wide, true), wide_queries});
    cases.push_back({"UTF-16 without a mark", utf16(wide, false, false), wide_queries});
    cases.push_back({"UTF-16 mark alone", "\xFF\xFE", in_main({"k"})});
    // Lines and characters across the end of a piece of the file read at a time (64 KiB).
    for (const std::size_t before : {1, 2, 3, 4, 5}) {
        const std::string value = "\xF0\x9F\x98\x80\xC3\xA9z";
        const std::string head = "[Main]\r\n";
        const std::size_t offset = 65536 - before - 2; // where "k=" begins
        cases.push_back({"UTF-8 across a piece, " + std::to_string(before),
                         "\xEF\xBB\xBF" + head + "p=" + padding_to(offset, head.size() + 3) +
                             "\r\nk=" + value + "\r\nj=" + value,
                         in_main({"k", "j", "p"})});
        cases.push_back({"code page across a piece, " + std::to_string(before),
                         head + "p=" + padding_to(offset, head.size()) +
                             "\r\nk=\x83\x5D\x83\x5D\xe9\xff" + value + "\r\n[Other]\r\nk=o",
                         {{"Main", "k"}, {"Other", "k"}}});
    }
    for (const std::size_t units_before : {1, 2, 3}) {
        // The surrogate pair begins `units_before` units ahead of the piece's end.
        const std::u16string head = u"[Main]\r\np=";
        const std::u16string tail = u"\r\nk=";
        const std::u16string pad(32768 - units_before - 2 - head.size() - tail.size(), u'p');
        const std::u16string value = u"a\U0001F600b";
        for (const bool big_endian : {false, true}) {
            cases.push_back({"UTF-16 across a piece, " + std::to_string(units_before),
                             utf16(head + pad + tail + value + u"\r\n", big_endian),
                             in_main({"k", "p"})});
        }
    }
    return cases;
}

// The fallback, unlike any value of the table.
constexpr std::string_view fallback = "(none)";

// What the profile API gives into a buffer of 2048 characters.
std::wstring api_value(const std::wstring& path, const Query& query) {
    std::wstring buffer(max_setting_length + 1, L'\0');
    const DWORD length =
        GetPrivateProfileStringW(widen(query.section, CP_ACP).c_str(),
                                 widen(query.key, CP_ACP).c_str(), widen(fallback, CP_ACP).c_str(),
                                 buffer.data(), static_cast<DWORD>(buffer.size()), path.c_str());
    buffer.resize(length);
    return buffer;
}

TEST(ProfileApi, GivesWhatTheReaderGives) {
    const test::ScratchFolder folder;
    const std::vector<ApiCase> cases = api_cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ApiCase& c = cases[i];
        SCOPED_TRACE(c.name);
        // A file of its own for each case: the API keeps the files it read lately.
        const std::string path = folder / ("case" + std::to_string(i) + ".INI");
        test::write_file(path, c.file);
        for (const Query& query : c.queries) {
            SCOPED_TRACE("[" + query.section + "] " + query.key.substr(0, 20));
            const std::wstring expected = api_value(to_utf16(path), query);
            const SettingsFile read({path}, query.section, {query.key});
            EXPECT_EQ(read.path({query.key, fallback}).native(), expected);
            EXPECT_EQ(read.value(query.key, fallback),
                      narrow(expected, CP_ACP).substr(0, max_setting_length));
        }
    }
}

} // namespace
} // namespace kelpa
