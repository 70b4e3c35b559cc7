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

namespace {

class PosixProfileFile : public ProfileFile {
public:
    explicit PosixProfileFile(int fd) : fd_(fd) {}
    PosixProfileFile(const PosixProfileFile&) = delete;
    PosixProfileFile& operator=(const PosixProfileFile&) = delete;
    ~PosixProfileFile() override { ::close(fd_); }
    std::size_t read(char* buffer, std::size_t size) override {
        ssize_t got = 0;
        while ((got = ::read(fd_, buffer, size)) < 0 && errno == EINTR) {
        }
        return static_cast<std::size_t>(std::max<ssize_t>(got, 0));
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

} // namespace

// Never waiting for a writer: a pipe, a device or a folder reads as a file that does not open,
// the way the profile API treats a folder; a missing file reads as an empty one.
OpenedProfile open_profile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int why = errno;
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        return {why == ENOENT && std::filesystem::is_directory(
                                     folder.empty() ? std::filesystem::path{"."} : folder, error),
                nullptr};
    }
    auto file = std::make_unique<PosixProfileFile>(fd);
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    return {true, std::move(file)};
}

// The longest value in 4-byte characters.
std::size_t kept_value_length() {
    return 4 * max_setting_length + 8;
}

// The value is cut to its length once in the code page (SettingsFile::text).
NativeText kept_value(const LineValue& value) {
    return value.quoted ? value.text.substr(1, value.length - 2) : value.text;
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
