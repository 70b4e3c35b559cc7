// The output's name: values are escaped by the name of the file really written, and a folder
// of any name holds the settings and the output.
#include "generation/failure_text.h"
#include "generation/generation.h"
#include "settings/settings.h"

#include "tests/output/platform.h"
#include "tests/output/support.h"
#include "tests/seams/generate.h"
#include "text/narrow_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kelpa {
namespace {

using test::CurrentFolder;
using test::ScratchFolder;
using test::snapshot;
using test::write_file;
namespace fs = std::filesystem;

// Whether values are escaped follows the file really written: the system may drop a
// trailing dot or space from the name, and a link may lead to a file of another name.
TEST(GenerateByName, EscapesForTheFileReallyWritten) {
    struct NameCase {
        std::string ofile;       // as the settings file spells it, in the scratch folder
        std::string link_target; // when not empty, `ofile` is made a link to this file
    };
    const std::vector<NameCase> cases = {
        {"o.xml.", ""},           {"\"o.xml \"", ""},       {"o.txt", ""},
        {"link.txt", "real.xml"}, {"link.xml", "real.txt"},
    };
    for (const NameCase& c : cases) {
        const ScratchFolder folder;
        std::optional<test::SymbolicLink> link;
        const std::string ini = folder / "kelpa.INI";
        write_file(folder / "t.tml", "KELPA_NICK");
        if (!c.link_target.empty()) {
            write_file(folder / c.link_target, "old");
            link.emplace(folder / c.link_target, folder / c.ofile);
            if (!link->why_not().empty()) {
                std::cout << "not tried, " << c.ofile << ": " << link->why_not() << "\n";
                continue;
            }
        }
        // A quoted name keeps its quote in front of the folder. Inserted, not prepended with
        // operator+: GCC 12 at -O3 reports a false -Wrestrict overlap for that.
        std::string spelled = folder / (c.ofile.front() == '"' ? c.ofile.substr(1) : c.ofile);
        if (c.ofile.front() == '"') {
            spelled.insert(spelled.begin(), '"');
        }
        write_file(ini, "[Main]\r\nifile=" + (folder / "t.tml") + "\r\nofile=" + spelled + "\r\n");
        const auto before = snapshot(folder.path());
        ASSERT_TRUE(generate({"A<B&C", false, ""}, ini)) << c.ofile;
        auto after = snapshot(folder.path());
        // A link's target is the file written; otherwise the one file that changed (a link
        // that Wine shows as its target's copy would count twice).
        std::vector<std::string> written;
        for (const auto& [name, bytes] : after) {
            const auto old = before.find(name);
            if ((old == before.end() || old->second != bytes) &&
                (c.link_target.empty() || name == c.link_target)) {
                written.push_back(name);
            }
        }
        ASSERT_EQ(written.size(), 1u) << c.ofile;
        const bool xml = written.front().ends_with(".xml");
        EXPECT_EQ(after[written.front()], xml ? "A&lt;B&amp;C" : "A<B&C")
            << c.ofile << " wrote " << written.front();
    }
}

// One of the program's own paths (UTF-8 on Windows, the system's bytes on Linux).
std::string own_path(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

std::string read_whole(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A folder whose name the code page may lack (Windows with code page 1252) neither hides the
// settings file beside the program nor stops the output from being written there.
TEST(GenerateByName, WorksInAFolderOfAnyName) {
    const ScratchFolder scratch;
    const fs::path folder = scratch.path() / fs::path(u8"Клиент");
    std::error_code error;
    fs::create_directory(folder, error);
    if (error) {
        GTEST_SKIP() << "no folder named Клиент here: " << error.message();
    }
    std::ofstream(folder / "kelpa.INI", std::ios::binary) << "[Main]\r\nofile=.\\out.xml\r\n";
    std::ofstream(folder / "DCPlusPlus.tml", std::ios::binary) << "KELPA_NICK";
    const std::string ini = own_path(folder / "kelpa.INI");
    const CurrentFolder here{folder};
    EXPECT_EQ(read_setting(ini, "Main", "ofile", "missing"), ".\\out.xml");
    const auto failure = try_generate({"Nick", false, ""}, ini);
    ASSERT_FALSE(failure) << describe(*failure);
    EXPECT_EQ(read_whole(folder / "out.xml"), "Nick");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
}

// A failure names the file from the settings in UTF-8 on both builds, whatever the code page
// the settings file spells it in: the file error box shows that text as it is.
TEST(GenerateByName, AFailureNamesItsFileInUtf8) {
    // A name beyond ASCII that the narrow set holds: the settings spell it in that set.
    std::string name;
    for (const std::string candidate : {"été", "Клиент"}) {
        if (from_narrow(to_narrow(candidate)) == candidate) {
            name = candidate + ".tml";
            break;
        }
    }
    if (name.empty()) {
        GTEST_SKIP() << "the narrow set holds none of the names tried";
    }
    struct FailureCase {
        std::string ifile; // UTF-8 names in the scratch folder
        std::string ofile;
        GenerationStep step;
        std::string named; // which of the two the failure names
    };
    const std::vector<FailureCase> cases = {
        {"missing-" + name, "o.xml", GenerationStep::open_template, "missing-" + name},
        {name, name, GenerationStep::same_file, name},
    };
    const auto path_of = [](const ScratchFolder& folder, const std::string& utf8) {
        return folder.path() / fs::path(std::u8string(utf8.begin(), utf8.end()));
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.ifile + " " + c.ofile);
        const ScratchFolder folder;
        const std::string ini = folder / "kelpa.INI";
        std::ofstream(path_of(folder, name), std::ios::binary) << "KELPA_NICK";
        // The scratch folder's own name is ASCII: only the file names need the narrow set.
        const std::string in_folder = folder / "";
        write_file(ini, "[Main]\r\nifile=" + in_folder + to_narrow(c.ifile) +
                            "\r\nofile=" + in_folder + to_narrow(c.ofile) + "\r\n");
        const auto failure = try_generate({"Nick", false, ""}, ini);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->step, c.step) << describe(*failure);
        EXPECT_EQ(failure->path, own_path(path_of(folder, c.named)));
    }
}

} // namespace
} // namespace kelpa
