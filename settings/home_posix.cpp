/*
 * Looks up folders in a chain: the configuration folder falls back on the home folder, which falls
 * back on the password database, and an empty result passes up unchanged.
 */
#include "settings/home_posix.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace kelpa {

std::optional<std::string> password_database_home(uid_t user) {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no size to suggest.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
        // Doubling stops once the buffer has reached 1 MiB, six steps from 16384; a further ERANGE
        // then counts as no home.
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A user without an entry shows as a null result with error 0.
        if (error != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
            return std::nullopt;
        }
        // Copied because pw_dir points into the local buffer.
        return std::string(found->pw_dir);
    }
}

std::optional<std::string> home_folder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return std::string(home);
    }
    return password_database_home(::getuid());
}

std::optional<std::string> config_folder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        return std::string(config);
    }
    const std::optional<std::string> home = home_folder();
    return home ? std::optional<std::string>{*home + "/.config"} : std::nullopt;
}

} // namespace kelpa
