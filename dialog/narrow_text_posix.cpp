#include "dialog/narrow_text.h"

#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#include <string>

namespace kelpa {
namespace {

// The locale's character set, or empty when its bytes are UTF-8 already. The "C" locale's
// ASCII is taken as UTF-8 too: converting to it would lose every non-ASCII letter.
std::string locale_charset() {
    std::string codeset = nl_langinfo(CODESET);
    if (codeset == "UTF-8" || codeset == "utf8" || codeset == "ANSI_X3.4-1968" ||
        codeset == "ASCII") {
        return {};
    }
    return codeset;
}

// Converts with iconv; a character that the target lacks becomes "?", as the Windows
// conversion does, so no text is ever refused.
std::string convert(std::string_view text, const std::string& to, const std::string& from) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::string(text);
    }
    std::string result;
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char buffer[256];
    while (in_left > 0) {
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t done = iconv(cd, &in, &in_left, &out, &out_left);
        result.append(buffer, static_cast<std::size_t>(out - buffer));
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            result += '?'; // unconvertible or invalid: skip one byte
            ++in;
            --in_left;
        }
    }
    iconv_close(cd);
    return result;
}

} // namespace

std::string to_narrow(std::string_view utf8) {
    const std::string charset = locale_charset();
    return charset.empty() ? std::string(utf8) : convert(utf8, charset, "UTF-8");
}

std::string from_narrow(std::string_view narrow_text) {
    const std::string charset = locale_charset();
    return charset.empty() ? std::string(narrow_text) : convert(narrow_text, "UTF-8", charset);
}

} // namespace kelpa
