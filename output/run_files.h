// The names and places of the files a run makes for itself, the same on every platform:
// temporary files, the folders that may hold its journals, and how a run waits for another's
// lock. A later run tells them from everything else by these rules alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa {

// Every named temporary file is this prefix and then a random part of exactly this many
// characters of this alphabet, in any folder: the dot hides it on Linux.
inline constexpr std::string_view temporary_prefix = ".kelpa-";
inline constexpr std::size_t random_part_length = 12;
inline constexpr std::string_view random_part_alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Letters and digits that nobody can guess.
std::string random_part();

// A temporary file's name: the prefix and a fresh random part.
std::string temporary_name();

// Whether `file_name` has exactly the form of our temporary names. Journals, and anything
// else, are never leftovers.
bool is_leftover_name(std::string_view file_name);

// Where the user's state folder may be, which holds the journals and the locks, the preferred
// first; the first that is the user's own is used. On Linux: "$XDG_STATE_HOME/kelpa" (an
// absolute value only), "<home>/.local/state/kelpa", and last a folder of the user's own in
// the system's temporary folder, "kelpa-journals-<user id>", for when neither is usable.
// Empty or null arguments count as unset.
std::vector<std::string> journal_folders(const char* state_home, const char* home,
                                         const std::string& temporary_folder, unsigned user_id);

// Where the user's runtime folder for the locks may be, the preferred first: on Linux
// "$XDG_RUNTIME_DIR/kelpa" (an absolute value only), else the last of journal_folders(),
// which a lock there leaves with its last lock. A home that cannot be written then blocks no
// replacement.
std::vector<std::string> lock_folders(const char* runtime_home, const std::string& temporary_folder,
                                      unsigned user_id);

// A second run on one output waits for the first's lock in tries one poll apart, about three
// seconds in all, then fails with output_in_use; it never writes over the first.
inline constexpr int output_lock_tries = 60;
inline constexpr int output_lock_poll_milliseconds = 50;

// On Windows a run locks one byte of the output far past any settings file's end: a
// byte-range lock stops others' reads and writes of that range only, so the run's own
// handles still read and write the text.
inline constexpr std::uint64_t output_lock_offset = std::uint64_t{1} << 62;

// Calls `try_lock()` until it succeeds, `sleep(milliseconds)` between tries; false when the
// wait is over without the lock.
template <typename TryLock, typename Sleep> bool lock_within_wait(TryLock try_lock, Sleep sleep) {
    for (int tries = 1;; ++tries) {
        if (try_lock()) {
            return true;
        }
        if (tries == output_lock_tries) {
            return false;
        }
        sleep(output_lock_poll_milliseconds);
    }
}

} // namespace kelpa
