// The pieces that the POSIX answers to file_system.h share: the temporary file, the user's
// state folder and the output's lock in it, the whole-file copy, and what each object of the
// interface holds here.
#pragma once

#include "output/file_descriptor_posix.h"
#include "output/file_system.h"
#include "output/generation_failure.h"
#include "output/journal_record.h"
#include "output/leftovers.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace kelpa {

[[noreturn]] inline void fail(GenerationStep step, const std::string& path, int error = errno) {
    throw GenerationFailure{step, path, static_cast<std::uint32_t>(error)};
}

inline bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file's identity, which names its journal and its lock.
inline FileIdentity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Letters and digits that nobody can guess.
std::string random_part();

// Syncs a folder, so that a name given or taken in it lasts.
void sync_folder(const std::string& folder);

// Writes all of `bytes` at `offset`.
bool write_at(int fd, std::string_view bytes, std::uint64_t offset);

std::string system_temporary_folder();

// A file of this run that no other process can come upon while it is being written: unnamed
// (O_TMPFILE) where the filesystem allows, otherwise made exclusively under an unpredictable
// name. Either way it is held with flock for as long as this object lives, so that a later
// run tells it from a leftover, and any name it has goes when this object goes unless kept.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { remove(); }
    // Removes the file's name, if it has one and it is not kept; says whether it did.
    bool remove();
    // The permissions the file is created with: 0666 lets the umask or the folder's default
    // ACL decide, as for any new file; the default 0600 keeps everyone else out.
    mode_t mode = 0600;

    // False, with errno set, when no file could be made in `folder`. A folder whose names
    // may be added but never removed or replaced (append-only or immutable) takes none: a
    // name given there could never go.
    bool create(const std::string& folder, const char* prefix);
    int fd() const { return fd_.get(); }
    FileDescriptor& handle() { return fd_; }
    // The file's name; empty while it has none.
    const std::string& path() const { return path_; }
    const std::string& folder() const { return folder_; }
    // Gives an unnamed file a name of its own in its folder (held, like the file).
    bool name_it();
    // Gives the file the name `name` in its folder, failing if that name is taken.
    bool name_exactly(const std::string& name);
    // The name stays when this object goes.
    void keep() { path_.clear(); }

private:
    std::string folder_;
    std::string prefix_;
    std::string path_;
    FileDescriptor fd_;
};

// Whether a file could be a temporary file of a run of this user: a regular file of the
// user's own with no other name.
bool is_own_lone_file(const struct stat& st);

// Removes the files in `folder` that carry a temporary name of ours (or, given, another name
// of this program's files), are the running user's own and that no running instance holds: a
// run that was killed, or whose machine stopped, left them. Another user's file, or one with
// another name, is never touched.
void remove_leftovers(const std::string& folder,
                      bool (*is_ours)(std::string_view) = is_leftover_name);

// The running user's own folder for the program's state (journals and locks): the user's
// state folder, or, when there is none to use, a folder of the user's own in the system's
// temporary folder. Folders are made only inside a folder of the user's own (or, for the
// last one, in the temporary folder), and the result belongs to the user and no one else may
// write it.
struct StateFolder {
    std::string path;
    bool temporary = false; // the fallback in the system's temporary folder
};
StateFolder own_state_folder();

// Where the journal of the output `output` is kept in the state folder `folder`.
std::string journal_path(const std::string& folder, const FileIdentity& output);

// Runs of this user on one output exclude each other through a lock file named after the
// output's identity in the user's own state folder, which no other user can open: another
// user who may read the output cannot hold a run up. A second run waits a little for the
// first. The lock file goes with the lock.
class OutputLock {
public:
    OutputLock(const StateFolder& folder, const FileIdentity& output, const std::string& target);
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;
    ~OutputLock();

private:
    StateFolder folder_;
    std::string path_;
    FileDescriptor fd_;
};

// Part of an open file, from `offset` to its end: the old text sits after a journal's record.
struct FilePart {
    int fd;
    std::uint64_t offset = 0;
};

// Makes the file part `to` hold exactly the bytes of `from`, writing over it from its start,
// and flushes it to the disk. A failure names the file that failed and the step.
void copy_over(FilePart from, const std::string& from_name, FilePart to,
               const std::string& to_name);

// A file read by position through its descriptor; a failure names `step` and `path`.
class DescriptorReader : public PositionedReader {
public:
    DescriptorReader(int fd, std::string path, GenerationStep step)
        : fd_(fd), path_(std::move(path)), step_(step) {}
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) override;

private:
    int fd_;
    std::string path_;
    GenerationStep step_;
};

namespace file_system {

struct ExistingOutput::State {
    std::string target;             // the output, or the file its link points to
    bool found = false;             // a regular file has the output's name
    struct stat old {};             // the output as it was
    FileDescriptor held;            // the existing output, open for its identity and protections
    StateFolder state_folder;       // the user's own, for journals and locks
    std::optional<OutputLock> lock; // held for the whole generation
};

struct NewText::State {
    const std::string* target = nullptr;
    TemporaryFile file;
    bool beside = false;
    std::uint64_t written = 0;
    std::uint64_t flushing = 0; // bytes the disk has been asked to write so far
};

struct OutputToPutBack::State {
    FileDescriptor fd;
    struct stat now {};
    std::string target;
    DescriptorReader reader;
};

} // namespace file_system

} // namespace kelpa
