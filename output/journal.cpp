/*
 * Lists candidate state folders in order of preference, from the given values alone, without
 * looking at the disk.
 */
#include "output/journal.h"

#include <string>

namespace kelpa {

namespace {

bool is_set(const char* value) {
    return value != nullptr && *value != '\0';
}

} // namespace

std::vector<std::string> journal_folders(const char* state_home, const char* home,
                                         const std::string& temporary_folder, unsigned user_id) {
    std::vector<std::string> folders;
    if (is_set(state_home) && state_home[0] == '/') {
        folders.push_back(std::string(state_home) + "/kelpa");
    }
    if (is_set(home) && home[0] == '/') {
        folders.push_back(std::string(home) + "/.local/state/kelpa");
    }
    // Added without a condition, so the list is never empty; the user id keeps users' folders
    // apart there.
    folders.push_back(temporary_folder + "/kelpa-journals-" + std::to_string(user_id));
    return folders;
}

} // namespace kelpa
