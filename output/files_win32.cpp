#include "output/files.h"

#include <algorithm>
#include <atomic>
#include <windows.h>

namespace kelpa {

namespace {

HANDLE handle_of(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

void close_handle(std::intptr_t handle) {
    if (handle != TemplateFile::invalid_handle) {
        CloseHandle(handle_of(handle));
    }
}

std::string full_path(const std::string& path) {
    std::string full(MAX_PATH, '\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return {};
        }
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

// The folder part of a full path, with its trailing separator.
std::string folder_of(const std::string& full) {
    const auto separator = full.find_last_of("\\/");
    return separator == std::string::npos ? std::string{} : full.substr(0, separator + 1);
}

} // namespace

std::string native_path(std::string path) {
    return path;
}

TemplateFile::TemplateFile(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        handle_ = reinterpret_cast<std::intptr_t>(file);
    }
}

TemplateFile::~TemplateFile() {
    close_handle(handle_);
}

std::ptrdiff_t TemplateFile::read(char* buffer, std::size_t size) {
    DWORD got = 0;
    if (!ReadFile(handle_of(handle_), buffer, static_cast<DWORD>(size), &got, nullptr)) {
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

std::uint64_t TemplateFile::size() const {
    LARGE_INTEGER size{};
    return GetFileSizeEx(handle_of(handle_), &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

bool TemplateFile::is_same_file(const std::string& path) const {
    BY_HANDLE_FILE_INFORMATION mine{};
    if (!GetFileInformationByHandle(handle_of(handle_), &mine)) {
        return true; // cannot tell: treat as the same, which fails safely
    }
    // Opening for no access at all is allowed while the template is held without sharing.
    const HANDLE other =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION theirs{};
    const bool known = GetFileInformationByHandle(other, &theirs);
    CloseHandle(other);
    return !known || (mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
                      mine.nFileIndexHigh == theirs.nFileIndexHigh &&
                      mine.nFileIndexLow == theirs.nFileIndexLow);
}

OutputFile::OutputFile(const std::string& path) {
    if (path.empty()) {
        return;
    }
    target_ = full_path(path);
    if (target_.empty()) {
        return;
    }
    const DWORD attributes = GetFileAttributesA(target_.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // Only a file is replaced (the replacement call would move a folder aside), and
        // never a read-only one.
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
            return;
        }
        target_exists_ = true;
        target_mode_ = attributes;
    }
    static std::atomic<unsigned> counter{0};
    const std::string stem =
        folder_of(target_) + "~kelpa-" + std::to_string(GetCurrentProcessId()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = stem + std::to_string(counter++) + ".tmp";
        const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<std::intptr_t>(file);
            temporary_ = std::move(name);
            return;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            return;
        }
    }
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() {
    if (is_open()) {
        close_handle(handle_);
        handle_ = TemplateFile::invalid_handle;
        DeleteFileA(temporary_.c_str());
    }
}

bool OutputFile::write(std::string_view bytes) {
    while (is_open() && !bytes.empty()) {
        // Pieces well below the 32-bit limit of a single call.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 24));
        DWORD written = 0;
        if (!WriteFile(handle_of(handle_), bytes.data(), piece, &written, nullptr) ||
            written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return is_open();
}

// The disk cache already gathers the writes into large runs.
void OutputFile::expect_size(std::uint64_t) {}

// Writes here are plain and complete at once: the disk cache overlaps them with the filling.
bool OutputFile::start_write(std::string_view bytes) {
    return write(bytes);
}

bool OutputFile::finish_write() {
    return is_open();
}

bool OutputFile::commit() {
    if (!is_open()) {
        return false;
    }
    const bool flushed = FlushFileBuffers(handle_of(handle_));
    CloseHandle(handle_of(handle_));
    handle_ = TemplateFile::invalid_handle;
    bool replaced = false;
    if (flushed) {
        if (target_exists_) {
            // The output's attributes (hidden, system, archive) stay with the new content.
            const DWORD kept = target_mode_ & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                               FILE_ATTRIBUTE_ARCHIVE);
            SetFileAttributesA(temporary_.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
            replaced = ReplaceFileA(target_.c_str(), temporary_.c_str(), nullptr,
                                    REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
        } else {
            replaced = MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_WRITE_THROUGH);
        }
    }
    if (!replaced) {
        DeleteFileA(temporary_.c_str());
    }
    return replaced;
}

} // namespace kelpa
