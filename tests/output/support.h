// Helpers of the output tests: scratch folders, whole-file reads and writes, folder snapshots.
#pragma once

#include "output/generation_failure.h"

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

// A generation's result as text: empty for success, else the cause.
std::string outcome(const std::optional<GenerationFailure>& failure);

} // namespace kelpa::test
