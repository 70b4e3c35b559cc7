// The user's home and configuration folders, found as the shell and the XDG rules find them.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace kelpa {

// The home folder that the password database gives for the user `user`; nothing when it
// gives none.
std::optional<std::string> password_database_home(uid_t user);

// $HOME, or the password database's home of the real user when HOME is unset or empty; nothing
// when neither gives one.
std::optional<std::string> home_folder();

// $XDG_CONFIG_HOME when it is an absolute path, else the home folder's ".config"; nothing
// without either.
std::optional<std::string> config_folder();

} // namespace kelpa
