// The scene of the run-end tests on both builds: a template, an output beside it with the old
// text it holds, and this process's state folder in the scratch folder.
#pragma once

#include "generation/generation.h"

#include "tests/output/platform.h"
#include "tests/output/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace kelpa {

namespace test {
inline const GenerationInputs nick_inputs{"Nick", false, "10.0.0.1"};
} // namespace test

// The helpers every run-end test file uses, by their short names.
namespace fs = std::filesystem;
using test::nick_inputs;
using test::outcome;
using test::read_file;
using test::snapshot;
using test::write_file;

class RunEnd : public ::testing::Test {
protected:
    GenerationSettings settings() const { return settings(output); }
    GenerationSettings settings(const std::string& path) const { return {template_path, path, ""}; }

    // Leaves what a run ended during its rewrite of `path` from `old` to `now` leaves: its
    // journal, private to the user.
    static void interrupted_rewrite(const std::string& path, const std::string& old,
                                    const std::string& now) {
        const std::string journal = test::journal_for(path);
        std::filesystem::create_directories(std::filesystem::path(journal).parent_path());
        test::write_file(journal, test::journal_bytes(test::identity_of(path), old, now));
        std::filesystem::permissions(journal, std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::owner_write);
    }
    // The same, where the run got as far as what `path` holds now.
    static void interrupted_rewrite(const std::string& path, const std::string& old) {
        interrupted_rewrite(path, old, test::read_file(path));
    }

    // Removes a journal that a test made, wherever the platform keeps it, whatever happens.
    class JournalMadeHere {
    public:
        explicit JournalMadeHere(std::string path) : path_(std::move(path)) {}
        JournalMadeHere(const JournalMadeHere&) = delete;
        JournalMadeHere& operator=(const JournalMadeHere&) = delete;
        ~JournalMadeHere() {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
        const std::string& path() const { return path_; }

    private:
        std::string path_;
    };

    void SetUp() override { test::write_file(template_path, "new KELPA_NICK"); }

    test::ScratchFolder folder;
    const std::string state = folder / "state";
    const test::StateFolder state_folder{state};
    const std::string template_path = folder / "t.tml";
    const std::string output = folder / "o.xml";
    const std::string old_text = "old text, longer than the new one";
};

} // namespace kelpa
