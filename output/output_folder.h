// The output's folder, made when it is missing and lies inside the user's home folder (Linux):
// before a client's first start, the folder its settings file goes to does not exist yet.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kelpa {

// Makes the missing folders of `output_path`'s folder, parents first, as `mkdir -p` does, when
// they lie inside the user's home folder: with the modes the umask leaves, except 0700 for one
// under the user's configuration folder ($XDG_CONFIG_HOME or ~/.config). Elsewhere, and on
// Windows, it makes nothing, and the output's own steps report the missing folder. The folders
// it made are removed again when it goes, unless keep() was called.
class OutputFolder {
public:
    // Throws a GenerationFailure when a folder cannot be made.
    explicit OutputFolder(const std::filesystem::path& output_path);
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    // The output is in place: the folders stay.
    void keep();

private:
    std::vector<std::string> made_; // parents first
};

} // namespace kelpa
