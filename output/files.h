// File operations of the generation; one implementation per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelpa {

// A path from the settings file in this platform's spelling ('\' separates folders there).
std::string native_path(std::string path);

// The template, held open without sharing for as long as this object lives.
class TemplateFile {
public:
    explicit TemplateFile(const std::string& path);
    TemplateFile(const TemplateFile&) = delete;
    TemplateFile& operator=(const TemplateFile&) = delete;
    ~TemplateFile();

    bool is_open() const { return handle_ != invalid_handle; }
    // Bytes read into `buffer`: 0 at the end, -1 on failure.
    std::ptrdiff_t read(char* buffer, std::size_t size);
    // Whether `path` names this very file, in any spelling or through any link.
    bool is_same_file(const std::string& path) const;
    // The file's size in bytes; 0 when it cannot be told.
    std::uint64_t size() const;

    static constexpr std::intptr_t invalid_handle = -1;

private:
    std::intptr_t handle_ = invalid_handle;
};

// The new content of an output file. It goes to a new temporary file beside the output and
// takes the output's place only in commit(); until then the output is untouched, and the
// temporary file is removed unless commit() succeeds.
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    bool is_open() const { return handle_ != TemplateFile::invalid_handle; }
    // The size the file will probably reach: where the platform can, the space is claimed at
    // once, so that writes need not grow the file one by one. The final size is what was
    // written, whatever was expected.
    void expect_size(std::uint64_t size);
    bool write(std::string_view bytes);
    // Starts writing `bytes` after everything before it and may return before the disk has
    // them, so that the caller can prepare the next block meanwhile. The bytes must stay as
    // they are until finish_write() has returned. One write at a time.
    bool start_write(std::string_view bytes);
    // Waits for the write that start_write() began; false if it failed.
    bool finish_write();
    // Flushes the content to the disk and replaces the output with it in one step, keeping
    // the output's permissions.
    bool commit();

private:
    void discard();
    bool use_direct(bool on);
    void close_queue();

    std::string target_; // the file to replace: the output, or the file its link points to
    std::string temporary_;
    std::intptr_t handle_ = TemplateFile::invalid_handle;
    bool target_exists_ = false;
    std::uint32_t target_mode_ = 0; // permissions (POSIX) or attributes (Windows)
    std::uint32_t target_owner_ = 0;
    std::uint32_t target_group_ = 0;
    std::uint64_t written_ = 0;   // bytes in the temporary file so far
    bool direct_ = false;         // whole aligned blocks currently bypass the cache
    bool direct_refused_ = false; // the file system does not take such writes
    std::uint64_t queue_ = 0;     // the kernel's queue for writes in flight (0: none)
    std::string_view in_flight_;  // the bytes of the write that start_write() began
};

} // namespace kelpa
