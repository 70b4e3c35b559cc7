// The user's own state folder, which holds the journals and the locks, and the lock of one
// output in it.
#include "output/files_posix.h"

#include "output/folder_of_posix.h"
#include "output/home_posix.h"
#include "output/journal.h"
#include "output/output_lock.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace kelpa {

namespace {

void sleep_milliseconds(int milliseconds) {
    const timespec pause{0, static_cast<long>(milliseconds) * 1000000L};
    ::nanosleep(&pause, nullptr);
}

// Whether `path` is a folder of the running user's own, following links as the user would.
bool is_own_folder(const char* path) {
    struct stat st {};
    return path != nullptr && path[0] == '/' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid();
}

// The home folder of the user the program runs as: $HOME when that folder is the user's own,
// else the one the password database gives for the user's id when that one is. Root with
// another user's $HOME (as `sudo -E` leaves it) gets root's home, not that user's.
std::optional<std::string> own_home() {
    if (const char* home = std::getenv("HOME"); is_own_folder(home)) {
        return home;
    }
    std::optional<std::string> found = password_database_home(::geteuid());
    if (found && is_own_folder(found->c_str())) {
        return found;
    }
    return std::nullopt;
}

// Makes `folder` (readable by the user alone) unless it is there, and says whether it is now
// a folder of the running user's own, not reached through a link; errno says why not. A new
// folder's name is made to last before anything goes into it: a journal in a folder that a
// power loss takes back would be lost with it.
bool make_own_folder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        sync_folder(folder_of(folder));
    } else if (errno != EEXIST) {
        return false;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        return false;
    }
    errno = EPERM;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

} // namespace

StateFolder own_state_folder() {
    const std::optional<std::string> home = own_home();
    const std::vector<std::string> places =
        journal_folders(std::getenv("XDG_STATE_HOME"), home ? home->c_str() : nullptr,
                        system_temporary_folder(), ::geteuid());
    int why = EPERM;
    for (const std::string& folder : places) {
        const bool in_home = home && folder.starts_with(*home + "/");
        // Outside the home, the folders that are missing are made only in a folder of the
        // user's own (the temporary folder's own folder is checked once made).
        std::string made = in_home ? *home : folder_of(folder);
        struct stat there {};
        while (!in_home && made.size() > 1 && ::stat(made.c_str(), &there) != 0) {
            made = folder_of(made);
        }
        bool own = in_home || folder == places.back() || is_own_folder(made.c_str());
        while (own && made.size() < folder.size()) {
            made = folder.substr(0, folder.find('/', made.size() + 1));
            own = make_own_folder(made);
            why = own ? why : errno;
        }
        struct stat st {};
        if (own && ::lstat(folder.c_str(), &st) == 0 && (st.st_mode & 022) == 0) {
            return {folder, folder == places.back()};
        }
    }
    fail(GenerationStep::state_folder, places.back(), why);
}

std::string journal_path(const std::string& folder, const FileIdentity& output) {
    return folder + "/" + journal_file_name(output);
}

OutputLock::OutputLock(const StateFolder& folder, const FileIdentity& output,
                       const std::string& target)
    : folder_(folder), path_(folder.path + "/" + lock_file_name(output)) {
    for (;;) {
        fd_ = FileDescriptor{
            ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)};
        // Another run of the user's took the temporary state folder away with its last
        // lock: make it again.
        if (!fd_ && errno == ENOENT && folder.temporary && make_own_folder(folder.path)) {
            continue;
        }
        if (!fd_) {
            fail(GenerationStep::state_folder, path_);
        }
        const bool locked = lock_within_wait(
            [this] { return ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0; }, sleep_milliseconds);
        if (!locked) {
            fail(GenerationStep::output_in_use, target, EWOULDBLOCK);
        }
        // The run before removed the name of the file it held: lock the one named now.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd_.get(), &held) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
            same_file(held, named)) {
            // Locks of killed runs on files that are gone or replaced since.
            remove_leftovers(folder.path, is_lock_name);
            return;
        }
    }
}

// The name goes while the lock is still held, so a waiting run never locks a file that has
// lost its name without seeing it. In the system's temporary folder, the state folder goes
// with its last lock.
OutputLock::~OutputLock() {
    ::unlink(path_.c_str());
    if (folder_.temporary) {
        ::rmdir(folder_.path.c_str());
    }
}

} // namespace kelpa
