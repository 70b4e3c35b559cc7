#include "tests/text/narrow_set.h"

#include <cstdlib>
#include <filesystem>

namespace kelpa::test {

namespace fs = std::filesystem;

namespace {

// Locales built for the tests (a system may have only C and C.UTF-8 installed), kept for
// the life of the test program.
const fs::path& locale_folder() {
    static const fs::path folder = [] {
        fs::path made = fs::temp_directory_path() / "kelpa-test-locales";
        fs::create_directories(made);
        return made;
    }();
    return folder;
}

// The name of a locale with character set `charset`, built when missing; empty if it cannot be.
std::string locale_with(const std::string& charset) {
    const std::string name = (charset == "CP1251" ? "ru_RU." : "en_US.") + charset;
    const fs::path path = locale_folder() / name;
    if (!fs::exists(path / "LC_CTYPE")) {
        const std::string command = "localedef -c -i " + name.substr(0, 5) + " -f " + charset +
                                    " '" + path.string() + "' >/dev/null 2>&1";
        // Whether it worked is seen below, in the locale's files.
        [[maybe_unused]] const int status = std::system(command.c_str());
    }
    return fs::exists(path / "LC_CTYPE") ? name : std::string{};
}

} // namespace

NarrowSet::NarrowSet(const std::string& name) {
    std::string locale = "C";
    if (name != "C") {
        locale = locale_with(name);
        if (locale.empty()) {
            why_not_ = "localedef cannot build a locale with " + name;
            return;
        }
    }
    ::setenv("LOCPATH", locale_folder().c_str(), 1);
    ::setenv("LC_ALL", locale.c_str(), 1);
}

NarrowSet::~NarrowSet() {
    ::unsetenv("LC_ALL");
    ::unsetenv("LOCPATH");
}

} // namespace kelpa::test
