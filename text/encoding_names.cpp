/*
 * Turns any accepted name of a character set into the pair that conversion needs: a name for iconv
 * and a Windows code page. A lookup walks one constant table from the top and compares the name
 * with each alias, folding ASCII letters only. Whichever alias matched, the caller gets the
 * entry's own pair, so the POSIX and the Windows converter accept the same spellings. Nothing
 * changes after start-up, so lookups need no set order.
 */
#include "text/encoding_names.h"

#include <algorithm>
#include <initializer_list>

namespace kelpa {

namespace {

struct EncodingNames {
    KnownEncoding encoding;
    // The list only refers to its names. Their storage lasts because the table is a static object
    // built from nested braces; a list kept from a temporary would dangle.
    std::initializer_list<std::string_view> names;
};

// Each set with every name it goes by. ISO-8859-10, -11, -14 and -16 have no Windows code
// page.
const EncodingNames encoding_table[] = {
    {{"UTF-8", 65001}, {"UTF-8", "csUTF8"}},
    {{"US-ASCII", 20127},
     {"US-ASCII", "iso-ir-6", "ANSI_X3.4-1968", "ANSI_X3.4-1986", "ISO_646.irv:1991", "ISO646-US",
      "us", "IBM367", "cp367", "csASCII", "ASCII"}},
    {{"ISO-8859-1", 28591},
     {"ISO-8859-1", "ISO_8859-1:1987", "iso-ir-100", "ISO_8859-1", "latin1", "l1", "IBM819",
      "CP819", "csISOLatin1"}},
    {{"ISO-8859-2", 28592},
     {"ISO-8859-2", "ISO_8859-2:1987", "iso-ir-101", "ISO_8859-2", "latin2", "l2", "csISOLatin2"}},
    {{"ISO-8859-3", 28593},
     {"ISO-8859-3", "ISO_8859-3:1988", "iso-ir-109", "ISO_8859-3", "latin3", "l3", "csISOLatin3"}},
    {{"ISO-8859-4", 28594},
     {"ISO-8859-4", "ISO_8859-4:1988", "iso-ir-110", "ISO_8859-4", "latin4", "l4", "csISOLatin4"}},
    {{"ISO-8859-5", 28595},
     {"ISO-8859-5", "ISO_8859-5:1988", "iso-ir-144", "ISO_8859-5", "cyrillic",
      "csISOLatinCyrillic"}},
    {{"ISO-8859-6", 28596},
     {"ISO-8859-6", "ISO_8859-6:1987", "iso-ir-127", "ISO_8859-6", "ECMA-114", "ASMO-708", "arabic",
      "csISOLatinArabic"}},
    {{"ISO-8859-7", 28597},
     {"ISO-8859-7", "ISO_8859-7:1987", "iso-ir-126", "ISO_8859-7", "ELOT_928", "ECMA-118", "greek",
      "greek8", "csISOLatinGreek"}},
    {{"ISO-8859-8", 28598},
     {"ISO-8859-8", "ISO_8859-8:1988", "iso-ir-138", "ISO_8859-8", "hebrew", "csISOLatinHebrew"}},
    {{"ISO-8859-9", 28599},
     {"ISO-8859-9", "ISO_8859-9:1989", "iso-ir-148", "ISO_8859-9", "latin5", "l5", "csISOLatin5"}},
    {{"ISO-8859-10", 0},
     {"ISO-8859-10", "ISO_8859-10:1992", "iso-ir-157", "l6", "latin6", "csISOLatin6"}},
    {{"ISO-8859-11", 0}, {"ISO-8859-11"}},
    {{"ISO-8859-13", 28603}, {"ISO-8859-13", "csISO885913"}},
    {{"ISO-8859-14", 0},
     {"ISO-8859-14", "iso-ir-199", "ISO_8859-14:1998", "ISO_8859-14", "latin8", "iso-celtic", "l8",
      "csISO885914"}},
    {{"ISO-8859-15", 28605}, {"ISO-8859-15", "ISO_8859-15", "Latin-9", "csISO885915"}},
    {{"ISO-8859-16", 0},
     {"ISO-8859-16", "iso-ir-226", "ISO_8859-16:2001", "ISO_8859-16", "latin10", "l10",
      "csISO885916"}},
    {{"WINDOWS-1250", 1250}, {"windows-1250", "cswindows1250", "cp1250"}},
    {{"WINDOWS-1251", 1251}, {"windows-1251", "cswindows1251", "cp1251"}},
    {{"WINDOWS-1252", 1252}, {"windows-1252", "cswindows1252", "cp1252"}},
    {{"WINDOWS-1253", 1253}, {"windows-1253", "cswindows1253", "cp1253"}},
    {{"WINDOWS-1254", 1254}, {"windows-1254", "cswindows1254", "cp1254"}},
    {{"WINDOWS-1255", 1255}, {"windows-1255", "cswindows1255", "cp1255"}},
    {{"WINDOWS-1256", 1256}, {"windows-1256", "cswindows1256", "cp1256"}},
    {{"WINDOWS-1257", 1257}, {"windows-1257", "cswindows1257", "cp1257"}},
    {{"WINDOWS-1258", 1258}, {"windows-1258", "cswindows1258", "cp1258"}},
    {{"KOI8-R", 20866}, {"KOI8-R", "csKOI8R"}},
    {{"KOI8-U", 21866}, {"KOI8-U", "csKOI8U"}},
    {{"IBM866", 866}, {"IBM866", "cp866", "866", "csIBM866"}},
};

// Folds without the locale: 'A' (65) becomes 'a' (97), and bytes outside A-Z, non-ASCII ones
// included, come back unchanged.
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool same_name(std::string_view a, std::string_view b) {
    // The whole length must agree, so "latin1" does not match "latin10". Punctuation counts too:
    // "Latin-9" is known, "latin9" is not.
    return std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

} // namespace

// The first matching entry wins, so an alias must not appear under two sets. "LATIN1" gives
// {"ISO-8859-1", 28591}. An empty name matches no entry.
std::optional<KnownEncoding> known_encoding(std::string_view name) {
    for (const EncodingNames& entry : encoding_table) {
        if (std::ranges::any_of(entry.names,
                                [name](std::string_view n) { return same_name(n, name); })) {
            // A match may still carry code page 0, which a Windows caller has to check. The
            // returned view points at a string literal, so it stays valid.
            return entry.encoding;
        }
    }
    return std::nullopt;
}

} // namespace kelpa
