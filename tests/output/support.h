// Helpers of the output tests: scratch folders, whole-file reads and writes, folder snapshots.
#pragma once

#include "output/generation_failure.h"
#include "output/journal_record.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelpa::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder();
    const fs::path& path() const { return path_; }
    // The path of `name` inside the folder, in the platform's spelling.
    std::string operator/(std::string_view name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// Makes `folder` the current directory until the object goes.
class CurrentFolder {
public:
    explicit CurrentFolder(const fs::path& folder);
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;
    ~CurrentFolder();

private:
    fs::path previous_;
};

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);

// Every entry under `folder` with its bytes ("<folder>" for folders), by relative path.
std::map<std::string, std::string> snapshot(const fs::path& folder);

// Every name in `place` (not below it), each with what it holds, where it leads ("-> target")
// or "<other>" for anything else; unlike snapshot(), it never reads a pipe or follows a loop.
std::map<std::string, std::string> names_in(const fs::path& place);

// A file held in memory, read by position; it reads at most 1000 bytes at a time, as a
// system may read fewer than asked.
class StringReader : public PositionedReader {
public:
    explicit StringReader(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
        if (offset >= bytes_.size()) {
            return 0;
        }
        const auto got =
            static_cast<std::size_t>(std::min<std::uint64_t>({size, bytes_.size() - offset, 1000}));
        std::memcpy(buffer, bytes_.data() + offset, got);
        return got;
    }
    std::uint64_t size() const { return bytes_.size(); }

private:
    std::string bytes_;
};

// The bytes of a whole journal of a rewrite of `output` from `old_text` to `new_text`.
inline std::string journal_bytes(const FileIdentity& output, const std::string& old_text,
                                 const std::string& new_text) {
    StringReader old_reader{old_text};
    StringReader new_reader{new_text};
    return serialise(make_journal_record(output, old_reader, old_text.size(), new_reader,
                                         new_text.size())) +
           old_text;
}

// A generation's result as text: empty for success, else the cause.
std::string outcome(const std::optional<GenerationFailure>& failure);

} // namespace kelpa::test
