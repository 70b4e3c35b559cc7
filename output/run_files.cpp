/*
 * Makes the names of temporary files, recognises such names again, and lists candidate folders for
 * locks and journals. Naming and recognising share the header's prefix, length and alphabet, so
 * changing one leaves files named under the old values unrecognised. The folder lists are plain
 * string work: nothing here creates or checks a folder.
 */
#include "output/run_files.h"

#include <chrono>
#include <random>

namespace kelpa {

std::string random_part() {
    std::uint64_t mix = 0;
    try {
        std::random_device random;
        mix = (std::uint64_t{random()} << 32) ^ random();
    } catch (...) {
        // No randomness at hand: the clock still makes a name nobody holds, and the file is
        // made exclusively anyway.
    }
    mix ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::string part;
    for (std::size_t i = 0; i < random_part_length; ++i) {
        mix = mix * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat soonest, so the index comes from the top 31.
        part += random_part_alphabet[(mix >> 33) % random_part_alphabet.size()];
    }
    return part;
}

std::string temporary_name() {
    return std::string(temporary_prefix) + random_part();
}

bool is_leftover_name(std::string_view file_name) {
    if (!file_name.starts_with(temporary_prefix)) {
        return false;
    }
    file_name.remove_prefix(temporary_prefix.size());
    // The length test also refuses a bare prefix, for which the search alone would find nothing
    // wrong.
    return file_name.size() == random_part_length &&
           file_name.find_first_not_of(random_part_alphabet) == std::string_view::npos;
}

namespace {

bool is_absolute(const char* value) {
    // An empty value fails too, as its first character is the terminator.
    return value != nullptr && value[0] == '/';
}

std::string temporary_state_folder(const std::string& temporary_folder, unsigned user_id) {
    return temporary_folder + "/kelpa-journals-" + std::to_string(user_id);
}

} // namespace

std::vector<std::string> lock_folders(const char* runtime_home, const std::string& temporary_folder,
                                      unsigned user_id) {
    std::vector<std::string> folders;
    if (is_absolute(runtime_home)) {
        folders.push_back(std::string(runtime_home) + "/kelpa");
    }
    folders.push_back(temporary_state_folder(temporary_folder, user_id));
    return folders;
}

std::vector<std::string> journal_folders(const char* state_home, const char* home,
                                         const std::string& temporary_folder, unsigned user_id) {
    std::vector<std::string> folders;
    if (is_absolute(state_home)) {
        folders.push_back(std::string(state_home) + "/kelpa");
    }
    if (is_absolute(home)) {
        folders.push_back(std::string(home) + "/.local/state/kelpa");
    }
    // Added unconditionally and last: own_state_folder() takes back() as the temporary folder,
    // even when no other place qualifies.
    folders.push_back(temporary_state_folder(temporary_folder, user_id));
    return folders;
}

} // namespace kelpa
