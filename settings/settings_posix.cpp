// The Linux build's settings: the shared profile reader (profile_reader.h) over a file's bytes,
// which a file without a byte-order mark keeps as they are.
#include "settings/settings.h"

#include "settings/home_posix.h"
#include "settings/profile_reader.h"
#include "text/narrow_text.h"
#include "text/utf8.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kelpa {

namespace {

// The folder the program started in, taken before anything can change it.
const std::filesystem::path start_folder = [] {
    std::error_code error;
    return std::filesystem::current_path(error);
}();

} // namespace

// A file without a byte-order mark gives its bytes unchanged, whatever the locale.
std::size_t whole_in_code_page(std::string_view bytes) {
    return bytes.size();
}

// A Unicode file is read as UTF-8.
NativeText file_text(std::string_view bytes, FileEncoding encoding) {
    return encoding == FileEncoding::code_page ? std::string(bytes)
           : encoding == FileEncoding::utf8
               ? clean_utf8(bytes)
               : utf16_to_utf8(bytes, encoding == FileEncoding::utf16be);
}

NativeText name_text(std::string_view name, FileEncoding encoding) {
    return encoding == FileEncoding::code_page ? std::string(name) : from_narrow(name);
}

void SettingsFile::read(const std::string& ini_path, std::string_view section) {
    // Never waiting for a writer: a pipe, a device or a folder reads as a file that does not
    // open, the way the profile API treats a folder; a missing file reads as an empty one.
    const struct File {
        int fd;
        ~File() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        int get() const { return fd; }
        explicit operator bool() const { return fd >= 0; }
    } file{::open(ini_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    std::error_code error;
    struct stat st {};
    const std::filesystem::path folder = std::filesystem::path(ini_path).parent_path();
    opened_ =
        file ? ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode)
             : errno == ENOENT && std::filesystem::is_directory(
                                      folder.empty() ? std::filesystem::path{"."} : folder, error);
    if (!file || !opened_) {
        return;
    }
    std::vector<std::string> keys;
    std::ranges::transform(values_, std::back_inserter(keys), &Value::key);
    const ProfileRead read = read_profile(
        [&file](char* buffer, std::size_t size) {
            ssize_t got = 0;
            while ((got = ::read(file.get(), buffer, size)) < 0 && errno == EINTR) {
            }
            return static_cast<std::size_t>(std::max<ssize_t>(got, 0));
        },
        section, keys, 4 * max_setting_length + 8); // the longest value in 4-byte characters
    for (std::size_t k = 0; k < values_.size(); ++k) {
        const std::optional<KeyLine>& line = read.lines[k];
        if (!values_[k].text && line && *line) {
            // The outer quotes go; the value is cut to its length once in the code page.
            const LineValue& value = **line;
            values_[k].text = value.quoted ? value.text.substr(1, value.length - 2) : value.text;
            values_[k].unicode = read.encoding != FileEncoding::code_page;
        }
    }
}

std::string SettingsFile::text(const Value& value, ValueText as) const {
    const NativeText& bytes = *value.text;
    std::string cut = (value.unicode && as == ValueText::code_page ? to_narrow(bytes) : bytes)
                          .substr(0, max_setting_length);
    if (!value.unicode && as == ValueText::utf8) {
        return from_narrow(cut);
    }
    // UTF-8 cut to the longest value may end inside a character: that part goes.
    while (value.unicode && as == ValueText::utf8 && cut.size() < bytes.size() &&
           is_utf8_continuation(bytes[cut.size()])) {
        cut.pop_back();
    }
    return cut;
}

std::filesystem::path SettingsFile::path(const SettingKey& key) const {
    return path_from_setting(value(key.name, key.fallback));
}

std::string_view path_separators() {
    return "\\:/";
}

std::string executable_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without /proc: the name the program was started by, from the folder it started in.
    const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (error && started != nullptr) {
        path = std::filesystem::canonical(start_folder / started, error);
    }
    if (error) {
        throw std::system_error(error, "cannot tell the program's own path, from /proc/self/exe "
                                       "or from the name it was started by");
    }
    return path;
}

SettingsFiles settings_sources(const std::string& program_settings) {
    if (const std::optional<std::string> config = config_folder()) {
        return {*config + "/kelpa/kelpa.INI", program_settings};
    }
    return {program_settings};
}

std::optional<std::string> home_meant_by(std::string_view value) {
    return value.starts_with("~/") ? home_folder() : std::nullopt;
}

std::filesystem::path path_from_setting(NativeText value) {
    const std::optional<std::string> home = home_meant_by(value);
    // The settings file is shared with Windows, where '\' separates folders.
    std::ranges::replace(value, '\\', '/');
    return home ? *home + value.substr(1) : value;
}

} // namespace kelpa
