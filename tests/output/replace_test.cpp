// How an existing output gets its new text: replaced in one step, or rewritten in place
// where replacing would lose its other names or its owner, or where its folder takes no new
// file. Either way the old output survives every failure and no temporary file stays.
#include "generation/generation.h"

#include "tests/output/platform.h"
#include "tests/output/support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelpa {
namespace {

using test::outcome;
using test::read_file;
using test::ScratchFolder;
using test::snapshot;
using test::write_file;
namespace fs = std::filesystem;

const GenerationInputs inputs{"Nick", false, "10.0.0.1"};

class Replace : public ::testing::Test {
protected:
    // The generation's template and an output `name` holding `old_text` in `place`.
    GenerationSettings scene(const fs::path& place, const std::string& name) {
        write_file(template_path, "new KELPA_NICK");
        const std::string output = (place / name).string();
        write_file(output, old_text);
        return {template_path, output, ""};
    }
    // Generates as the user "nobody", with the system's temporary folder in `temporary`.
    std::string as_nobody(const GenerationSettings& settings, std::string& said) {
        const std::string temporary = folder / "tmp";
        fs::create_directory(temporary);
        fs::permissions(temporary, fs::perms::all);
        return test::run_as_nobody(
            temporary, [&] { return outcome(try_generate(inputs, settings)); }, said);
    }

    ScratchFolder folder;
    const std::string template_path = folder / "t.tml";
    const std::string old_text = "old text, longer than the new one";
};

TEST_F(Replace, AnOutputWithOtherHardLinksIsRewrittenInPlace) {
    const GenerationSettings settings = scene(folder.path(), "o.xml");
    const std::string other = folder / "other-name.xml";
    fs::create_hard_link(settings.output_path, other);
    test::mark_file(settings.output_path.string());
    ASSERT_EQ(outcome(try_generate(inputs, settings)), "");
    EXPECT_EQ(read_file(settings.output_path.string()), "new Nick");
    EXPECT_EQ(read_file(other), "new Nick");
    EXPECT_TRUE(test::is_marked(settings.output_path.string()));
    EXPECT_EQ(snapshot(folder.path()).size(), 3u) << "a temporary file is left";
}

// The cases found on Linux: a user who may write the output but not its folder, an output
// with other names, and an output owned by someone else in a folder that anyone may write.
TEST_F(Replace, AnotherUserKeepsTheOutputsLinksOwnerAndPermissions) {
    struct Case {
        std::string name;
        fs::perms folder_rights;
        bool other_link;
    };
    const std::vector<Case> cases = {
        {"folder without the right to create files", fs::perms(0755), false},
        {"output with another hard link", fs::perms(0755), true},
        {"owner kept in a folder anyone may write", fs::perms(01777), false},
    };
    for (const Case& c : cases) {
        const fs::path place = folder.path() / "place";
        fs::remove_all(place);
        fs::create_directory(place);
        const GenerationSettings settings = scene(place, "o.xml");
        fs::permissions(settings.output_path, fs::perms(0666));
        if (c.other_link) {
            fs::create_hard_link(settings.output_path, place / "link.xml");
        }
        fs::permissions(place, c.folder_rights);
        std::string said;
        if (const std::string why = as_nobody(settings, said); !why.empty()) {
            GTEST_SKIP() << why;
        }
        EXPECT_EQ(said, "") << c.name;
        EXPECT_EQ(read_file(settings.output_path.string()), "new Nick") << c.name;
        EXPECT_EQ(test::owner_of(settings.output_path.string()), 0u) << c.name;
        EXPECT_EQ(fs::status(settings.output_path).permissions(), fs::perms(0666)) << c.name;
        EXPECT_EQ(fs::hard_link_count(settings.output_path), c.other_link ? 2u : 1u) << c.name;
        EXPECT_EQ(snapshot(place).size(), c.other_link ? 2u : 1u) << c.name << ": file left";
        EXPECT_TRUE(fs::is_empty(folder / "tmp")) << c.name << ": temporary file left";
    }
}

TEST_F(Replace, AFullDiskPartWayThroughARewritePutsTheOldBytesBack) {
    const std::string small = folder / "small";
    fs::create_directory(small);
    if (const std::string why = test::mount_small_filesystem(small); !why.empty()) {
        GTEST_SKIP() << why;
    }
    test::Mounted mounted{small};
    const GenerationSettings settings = scene(small, "o.xml");
    fs::permissions(settings.output_path, fs::perms(0666));
    fs::permissions(small, fs::perms(0755));
    // Far more than the small disk holds: the rewrite fails after it has begun.
    write_file(template_path, std::string(300 * 1024, 't') + "KELPA_NICK");
    const auto before = snapshot(small);
    std::string said;
    if (const std::string why = as_nobody(settings, said); !why.empty()) {
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(said.rfind("cannot write the new text: " + settings.output_path.string() + ": ", 0),
              0u)
        << said;
    EXPECT_EQ(snapshot(small), before);
    EXPECT_EQ(test::owner_of(settings.output_path.string()), 0u);
    EXPECT_TRUE(fs::is_empty(folder / "tmp")) << "temporary file left";
}

} // namespace
} // namespace kelpa
