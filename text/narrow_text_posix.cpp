#include "text/narrow_text.h"

#include "text/encoding_names.h"
#include "text/utf8.h"

#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <string>

namespace kelpa {
namespace {

// The user's locale from the environment, whatever this process's own locale is.
class EnvironmentLocale {
public:
    EnvironmentLocale() : locale_(::newlocale(LC_CTYPE_MASK, "", locale_t{})) {}
    EnvironmentLocale(const EnvironmentLocale&) = delete;
    EnvironmentLocale& operator=(const EnvironmentLocale&) = delete;
    ~EnvironmentLocale() {
        if (locale_ != locale_t{}) {
            ::freelocale(locale_);
        }
    }
    // The locale's character set, or empty when its bytes are UTF-8. The C locale's ASCII
    // counts as UTF-8: converting to it would lose every non-ASCII letter. A locale that
    // is not installed leaves the C locale in force.
    std::string charset() const {
        if (locale_ == locale_t{}) {
            return {};
        }
        const std::string codeset = ::nl_langinfo_l(CODESET, locale_);
        if (codeset == "UTF-8" || codeset == "utf8" || codeset == "ANSI_X3.4-1968" ||
            codeset == "ASCII") {
            return {};
        }
        return codeset;
    }

private:
    locale_t locale_;
};

class Converter {
public:
    Converter(const std::string& to, const std::string& from)
        : cd_(::iconv_open(to.c_str(), from.c_str())) {}
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() {
        if (*this) {
            ::iconv_close(cd_);
        }
    }
    explicit operator bool() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Converts all of `text`; `skip` says what stands for input that the target cannot take
// and how many bytes of it to pass over.
template <typename Skip>
std::string convert(std::string_view text, const Converter& converter, Skip skip) {
    std::string result;
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char buffer[256];
    while (in_left > 0) {
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t done = ::iconv(converter.get(), &in, &in_left, &out, &out_left);
        result.append(buffer, static_cast<std::size_t>(out - buffer));
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            const std::size_t skipped = skip(std::string_view{in, in_left}, result);
            in += skipped;
            in_left -= skipped;
        }
    }
    return result;
}

// The character that the UTF-8 sequence of `length` bytes at the start of `text` encodes.
char32_t utf8_code(std::string_view text, std::size_t length) {
    constexpr unsigned char lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t code = static_cast<unsigned char>(text[0]) & lead_bits[length];
    for (std::size_t i = 1; i < length; ++i) {
        code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    return code;
}

// What stands for the UTF-8 at the start of `rest` that the target cannot take: one '?' per
// UTF-16 unit of the character; a byte that is no UTF-8 at all counts as one character.
std::size_t replace_unwritable(std::string_view rest, std::string& result) {
    const std::size_t length = utf8_sequence_length(static_cast<unsigned char>(rest.front()));
    std::size_t end = 1;
    while (end < length && end < rest.size() && is_utf8_continuation(rest[end])) {
        ++end;
    }
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    const char32_t code = end == length ? utf8_code(rest, length) : 0;
    if (end < length || length == 0 || code < least[length] || code > 0x10FFFF ||
        (code >= 0xD800 && code < 0xE000)) {
        result += '?'; // cut short, overlong or no lead byte: that byte alone
        return 1;
    }
    result.append(code > 0xFFFF ? 2 : 1, '?');
    return end;
}

} // namespace

std::string to_narrow(std::string_view utf8) {
    const std::string charset = EnvironmentLocale{}.charset();
    if (charset.empty()) {
        return std::string(utf8);
    }
    const Converter converter{charset, "UTF-8"};
    if (!converter) {
        return std::string(utf8);
    }
    return convert(utf8, converter, replace_unwritable);
}

std::optional<std::string> to_encoding(std::string_view encoding, std::string_view utf8) {
    const std::optional<KnownEncoding> known = known_encoding(encoding);
    if (!known) {
        return std::nullopt;
    }
    const Converter converter{std::string(known->iconv_name), "UTF-8"};
    if (!converter) {
        return std::nullopt;
    }
    return convert(utf8, converter, replace_unwritable);
}

std::string from_narrow(std::string_view narrow_text) {
    const std::string charset = EnvironmentLocale{}.charset();
    if (charset.empty()) {
        return std::string(narrow_text);
    }
    const Converter converter{"UTF-8", charset};
    if (!converter) {
        return std::string(narrow_text);
    }
    return convert(narrow_text, converter, [](std::string_view, std::string& result) {
        result += '?';
        return std::size_t{1};
    });
}

} // namespace kelpa
