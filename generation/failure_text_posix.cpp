#include "generation/failure_text.h"

#include "text/narrow_text.h"
#include "text/utf8.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <memory>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace kelpa {

namespace {

struct LocaleFree {
    void operator()(locale_t locale) const noexcept { freelocale(locale); }
};
using UniqueLocale = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleFree>;

std::string full_path_bytes(const std::string& path) {
    if (path.empty() || path.front() == '/') {
        return path;
    }
    std::error_code error;
    std::string full = std::filesystem::current_path(error).native();
    if (error) {
        return path;
    }
    // The system takes a leading "./" as the folder itself: the path reads better without it.
    std::string_view rest = path;
    while (rest.starts_with("./")) {
        rest.remove_prefix(1);
        while (rest.starts_with('/')) {
            rest.remove_prefix(1);
        }
    }
    if (rest == ".") {
        rest = {};
    }
    if (!full.ends_with('/')) {
        full += '/';
    }
    return full + std::string(rest);
}

} // namespace

// The path's bytes and the system's words are in the locale's character set; the window
// speaks UTF-8.
std::string full_failure_path(const std::string& path) {
    return from_narrow(full_path_bytes(path));
}

std::string system_message(std::uint32_t code) {
    return from_narrow(std::strerror(static_cast<int>(code)));
}

std::string system_message_in_english(std::uint32_t code) {
    // The C locale's words are glibc's own English ones, whatever the user's locale says.
    static const UniqueLocale c_locale{newlocale(LC_ALL_MASK, "C", locale_t{})};
    if (!c_locale) {
        return std::strerror(static_cast<int>(code));
    }
    return strerror_l(static_cast<int>(code), c_locale.get());
}

std::uint32_t out_of_memory_error() {
    return ENOMEM;
}

void report_on_console(const GenerationFailure& failure) {
    // One line, whatever bytes the path holds.
    std::fprintf(stderr, "kelpa: %s\n", escaped_line(describe(failure)).c_str());
}

} // namespace kelpa
