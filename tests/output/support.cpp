/*
 * Implements the helpers that tests use to set up a state on disk or in the process and to look at
 * the result. Three classes change something in their constructor and undo it in their destructor,
 * so a test that fails halfway still leaves the temporary folder, the current directory and the
 * environment as they were. The free functions turn files, folders and failures into plain strings
 * and maps, which tests can compare directly.
 */
#include "tests/output/support.h"

#include "generation/failure_text.h"
#include "tests/output/platform.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kelpa::test {

ScratchFolder::ScratchFolder() {
    std::random_device random;
    for (;;) {
        // create_directory() returns false if the name is already there, and the loop then draws
        // another number, so an existing folder is never taken over. Real errors throw and so end
        // the loop.
        path_ = fs::temp_directory_path() / ("kelpa-test-" + std::to_string(random()));
        if (fs::create_directory(path_)) {
            return;
        }
    }
}

ScratchFolder::~ScratchFolder() {
    // The overload with an error code does not throw on a file system error; an exception leaving
    // a destructor would end the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// The old directory is stored before the body changes it. The current directory belongs to the
// whole process, so nested objects must go in reverse order of creation.
CurrentFolder::CurrentFolder(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
}

CurrentFolder::~CurrentFolder() {
    fs::current_path(previous_);
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings out write errors that the stream's destructor would swallow.
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream bytes;
    // For an empty file this sets the fail bit of `bytes`, but str() still returns the empty
    // string that is wanted.
    bytes << file.rdbuf();
    return bytes.str();
}

std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Lexically: fs::relative() would follow a link to its target's name.
        const std::string name = entry.path().lexically_relative(folder).generic_string();
        // Links are tested first because is_directory() follows them and would report a link to a
        // folder as a folder.
        if (entry.is_symlink()) {
            entries[name] = "<link to " + fs::read_symlink(entry.path()).generic_string() + ">";
        } else if (entry.is_directory()) {
            entries[name] = "<folder>";
        } else {
            entries[name] = read_file(entry.path().string());
        }
    }
    return entries;
}

std::map<std::string, std::string> names_in(const fs::path& place) {
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::directory_iterator(place)) {
        all[entry.path().filename().string()] =
            entry.is_symlink()        ? "-> " + fs::read_symlink(entry.path()).string()
            : entry.is_regular_file() ? read_file(entry.path().string())
                                      : "<other>";
    }
    return all;
}

EnvironmentVariable::EnvironmentVariable(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // The text is copied before the variable is set, since getenv()'s pointer may not survive the
    // change. If there was no variable, previous_ stays empty, and the destructor hands that on.
    if (const char* previous = std::getenv(name_.c_str())) {
        previous_ = previous;
    }
    set_environment_variable(name_, value);
}

EnvironmentVariable::~EnvironmentVariable() {
    set_environment_variable(name_, previous_);
}

std::string outcome(const std::optional<GenerationFailure>& failure) {
    return failure ? describe(*failure) : std::string{};
}

} // namespace kelpa::test
