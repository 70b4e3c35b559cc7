// The lock of one output on Windows: a byte-range lock on a handle of the output's own.
#include "output/files_win32.h"

#include "output/output_lock.h"
#include "output/output_lock_win32.h"

namespace kelpa {

OutputLock::OutputLock(const std::wstring& path) {
    file_ = Handle{CreateFileW(path.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr)};
    if (!file_) {
        return; // what keeps it closed fails the generation later, with its own cause
    }
    const bool locked = lock_within_wait(
        [this] {
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(output_lock_offset);
            at.OffsetHigh = static_cast<DWORD>(output_lock_offset >> 32);
            return LockFileEx(file_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                              1, 0, &at) != FALSE;
        },
        [](int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); });
    if (!locked) {
        fail(GenerationStep::output_in_use, path, ERROR_LOCK_VIOLATION);
    }
}

std::optional<FileIdentity> OutputLock::identity() const {
    return file_ ? identity_of(file_.get()) : std::nullopt;
}

} // namespace kelpa
