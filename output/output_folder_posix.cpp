#include "output/output_folder.h"

#include "output/folder_of_posix.h"
#include "output/generation_failure.h"
#include "output/home_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kelpa {

namespace {

// A path as the folders that exist reach it, resolved through their links, and the names of the
// missing folders after them.
struct PlacedPath {
    std::string existing; // absolute, without links
    std::vector<std::string> missing;

    std::string joined() const {
        std::string path = existing;
        for (const std::string& name : missing) {
            path += (path.ends_with('/') ? "" : "/") + name;
        }
        return path;
    }
};

// The path without links, or nothing with the system's error in `error`.
std::optional<std::string> resolved(const std::string& path, int& error) {
    const std::unique_ptr<char, decltype(&std::free)> real{::realpath(path.c_str(), nullptr),
                                                           std::free};
    if (!real) {
        error = errno;
        return std::nullopt;
    }
    return std::string(real.get());
}

std::optional<std::string> resolved(const std::string& path) {
    int ignored = 0;
    return resolved(path, ignored);
}

// Nothing when the path cannot be placed: its deepest existing part cannot be resolved (no
// access, a file in the way, a link loop), or a missing part is "..", which `mkdir -p` would
// make and then leave.
std::optional<PlacedPath> place(const std::string& path) {
    // A relative path starts from the current folder.
    const std::string start_folder = path.starts_with('/') ? "/" : ".";
    std::vector<std::string> names;
    for (std::size_t start = 0; start < path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string name = path.substr(start, end - start);
        if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        start = end + 1;
    }
    for (std::size_t count = names.size();; --count) {
        std::string prefix = start_folder;
        for (std::size_t i = 0; i < count; ++i) {
            prefix += "/" + names[i];
        }
        int error = 0;
        if (const auto existing = resolved(prefix, error)) {
            PlacedPath placed{*existing,
                              {names.begin() + static_cast<std::ptrdiff_t>(count), names.end()}};
            for (const std::string& name : placed.missing) {
                if (name == "..") {
                    return std::nullopt;
                }
            }
            return placed;
        }
        if (error != ENOENT || count == 0) {
            return std::nullopt;
        }
    }
}

bool is_within(const std::string& path, const std::string& folder) {
    return path == folder || path.starts_with(folder + "/");
}

// Removes the folders, the last made first; one that meanwhile holds something stays.
void remove_folders(std::vector<std::string>& folders) {
    while (!folders.empty()) {
        ::rmdir(folders.back().c_str());
        folders.pop_back();
    }
}

} // namespace

OutputFolder::OutputFolder(const std::filesystem::path& output_path) {
    const std::optional<PlacedPath> folder = place(folder_of(output_path.native()));
    if (!folder || folder->missing.empty()) {
        return;
    }
    const std::optional<std::string> home = home_folder();
    const std::optional<std::string> home_resolved = home ? resolved(*home) : std::nullopt;
    // A home of "/" would take in every folder.
    if (!home_resolved || *home_resolved == "/" || !is_within(folder->existing, *home_resolved)) {
        return;
    }
    const std::optional<std::string> config = config_folder();
    const std::optional<PlacedPath> config_placed = config ? place(*config) : std::nullopt;

    PlacedPath made{folder->existing, {}};
    for (const std::string& name : folder->missing) {
        made.missing.push_back(name);
        const std::string path = made.joined();
        const bool private_folder = config_placed && is_within(path, config_placed->joined());
        if (::mkdir(path.c_str(), private_folder ? 0700 : 0777) == 0) {
            made_.push_back(path);
        } else if (errno != EEXIST) { // one made meanwhile by another program is used as it is
            const GenerationFailure failure{GenerationStep::make_folder, path,
                                            static_cast<std::uint32_t>(errno)};
            remove_folders(made_);
            throw failure;
        }
    }
}

OutputFolder::~OutputFolder() {
    remove_folders(made_);
}

void OutputFolder::keep() {
    made_.clear();
}

} // namespace kelpa
