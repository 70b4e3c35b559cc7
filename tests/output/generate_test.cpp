/*
 * Runs the generation on real files in scratch folders and compares the bytes left on disk with
 * what each case expects. A test writes a settings file that names a template and an output, calls
 * generate() or try_generate() with a nick, the language choice and an address, and then reads the
 * output or the reported failure. The failure tests take a snapshot of the folder before and after
 * the call, so a changed output or a forgotten temporary file shows. Expected error numbers come
 * from test::system_errors(), so one table serves each platform. Tests that need links or mounts
 * skip themselves where the system refuses them.
 */
#include "generation/failure_text.h"
#include "generation/generation.h"

#include "generation/fill_bound.h"
#include "tests/output/platform.h"
#include "tests/output/support.h"
#include "tests/seams/generate.h"
#include "text/xml_text.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelpa {
namespace {

using namespace std::string_literals;
using test::CurrentFolder;
using test::read_file;
using test::ScratchFolder;
using test::snapshot;
using test::write_file;
namespace fs = std::filesystem;

// Keeps the settings, template and output of a test in one scratch folder. Nothing is written in
// advance: a test calls settings() and writes the template before run().
class Generate : public ::testing::Test {
protected:
    // Writes the settings file: section Main with the given lines.
    void settings(const std::string& lines) { write_file(ini, "[Main]\r\n" + lines); }
    bool run(bool language_wanted = true) {
        return generate({"Nick", language_wanted, "10.0.0.1"}, ini);
    }

    // Must stay the first member: the three paths below are built from it, in the order of
    // declaration.
    ScratchFolder folder;
    const std::string ini = folder / "kelpa.INI";
    const std::string template_path = folder / "t.tml";
    const std::string output_path = folder / "o.xml";
};

struct CopyCase {
    std::string name;
    std::string template_bytes;
    std::string expected;
};

TEST_F(Generate, WritesTheFilledTextByteForByte) {
    // Where the generation's reads of the template end with these values: after the first
    // declaration_limit bytes, read on their own, then after each piece.
    const std::size_t piece =
        template_piece_size("Nick", "ru.xml", "10.0.0.1", template_block_size);
    // Keeps the subtraction below from wrapping round, as the sizes are unsigned. The second and
    // third runs of dots are each piece - 13 long, so a piece of more than 64 bytes leaves ample
    // room.
    ASSERT_GT(piece, 64u);
    const std::array<std::size_t, 3> read_ends{declaration_limit, declaration_limit + piece,
                                               declaration_limit + 2 * piece};
    // Each placeholder cut by one of those ends, after 1, 4 and 7 of its bytes.
    const std::array<std::pair<std::string, std::string>, 3> cut{
        {{"KELPA_NICK", "Nick"}, {"KELPA_LANG", "ru.xml"}, {"KELPA_IP", "10.0.0.1"}}};
    std::string big, big_filled;
    for (std::size_t i = 0; i < cut.size(); ++i) {
        // Places the next placeholder so that 1, 4 or 7 of its bytes lie before the read's end.
        // For i = 1, big already holds declaration_limit + 9 bytes, so the dots number piece - 4 -
        // 9 = piece - 13, and the read ends after "KELP".
        const std::size_t dots = read_ends[i] - (1 + 3 * i) - big.size();
        big += std::string(dots, '.') + cut[i].first;
        // The same dots go into the expected text, so the two differ in the placeholders alone.
        big_filled += std::string(dots, '.') + cut[i].second;
    }
    big += "\r\n";
    big_filled += "\r\n";
    const std::vector<CopyCase> cases = {
        {"placeholders", "<n>KELPA_NICK</n><l>KELPA_LANG</l><ip>KELPA_IP</ip>",
         "<n>Nick</n><l>ru.xml</l><ip>10.0.0.1</ip>"},
        {"line ends kept", "a\r\nb\nc\rKELPA_NICK\r\n", "a\r\nb\nc\rNick\r\n"},
        {"high bytes kept", "\x80\xe9\xff\x01KELPA_IP\xc0",
         "\x80\xe9\xff\x01"
         "10.0.0.1\xc0"},
        {"cut at the first NUL", "KELPA_NICK\0KELPA_IP\0tail"s, "Nick"},
        {"NUL first", "\0KELPA_NICK"s, ""},
        {"empty template", "", ""},
        {"placeholders across the reads' ends", big, big_filled},
        {"NUL after the last read's end", big + "\0more"s + std::string(10, 'x'), big_filled},
    };
    settings("ifile=" + template_path + "\r\nofile=" + output_path + "\r\nlangfile=ru.xml\r\n");
    for (const auto& c : cases) {
        // The output of the earlier case stays in place, so from the second case on an existing
        // file is replaced.
        write_file(template_path, c.template_bytes);
        ASSERT_TRUE(run()) << c.name;
        EXPECT_EQ(read_file(output_path), c.expected) << c.name;
        // The three entries are the settings file, the template and the output.
        EXPECT_EQ(snapshot(folder.path()).size(), 3u) << c.name << ": a temporary file is left";
    }
}

TEST_F(Generate, DefaultsWorkInTheCurrentFolder) {
    // The default names are relative, so the current folder decides where the template is looked
    // for and where the output goes.
    CurrentFolder here{folder.path()};
    write_file(folder / "DCPlusPlus.tml", "KELPA_NICK|KELPA_LANG|KELPA_IP");
    const std::string output = folder / "DCPlusPlus.xml";
    const std::string missing_settings = folder / "missing.INI";

    // Without a settings file the template, the output and the language text all come from
    // defaults.
    ASSERT_TRUE(generate({"Nick", true, "10.0.0.1"}, missing_settings));
    EXPECT_EQ(read_file(output), "Nick|.\\russian.xml|10.0.0.1");

    ASSERT_TRUE(generate({"", false, ""}, missing_settings));
    // With an empty nick and address and the language not wanted, just the template's two
    // separators are left.
    EXPECT_EQ(read_file(output), "||");

    // An empty langfile removes the placeholder like an unticked box; keys in any case.
    write_file(ini, "[MAIN]\r\nLANGFILE=\r\n");
    ASSERT_TRUE(run());
    EXPECT_EQ(read_file(output), "Nick||10.0.0.1");

    // The language text goes in verbatim, backslashes and all.
    write_file(ini, "[Main]\r\nlangfile=C:\\Lang\\ru.xml\r\n");
    ASSERT_TRUE(run());
    EXPECT_EQ(read_file(output), "Nick|C:\\Lang\\ru.xml|10.0.0.1");

    // Keys of other sections are ignored.
    write_file(ini, "[Other]\r\nofile=elsewhere.xml\r\n");
    // The ofile of [Other] must have no effect: the text arrives in the default output, and no
    // elsewhere.xml appears.
    ASSERT_TRUE(run(false));
    EXPECT_EQ(read_file(output), "Nick||10.0.0.1");
    EXPECT_FALSE(fs::exists(folder.path() / "elsewhere.xml"));
}

TEST_F(Generate, ValuesAreXmlSafeInAnXmlOutputOnly) {
    struct XmlCase {
        std::string output_name;
        std::string expected;
    };
    const std::string verbatim = "<a<b&c>|l'\"|\"&amp;\"|&lt;</a<b&c>";
    // A value counts as plain text, so the "&amp;" inside the address becomes "&amp;amp;". The
    // "&lt;" that belongs to the template is the same in both results.
    const std::string escaped =
        "<a&lt;b&amp;c>|l&apos;&quot;|&quot;&amp;amp;&quot;|&lt;</a&lt;b&amp;c>";
    // The end of the output's name decides, in upper or lower case: "O.XML" gets escaped values,
    // while "o.xml.bak" and "oxml" do not end in ".xml" and get them verbatim.
    const std::vector<XmlCase> cases = {
        {"o.xml", escaped},  {"O.XML", escaped},      {"o.Xml", escaped},
        {"o.txt", verbatim}, {"o.xml.bak", verbatim}, {"oxml", verbatim},
    };
    // The template's own markup and entities stay as they are; only the values change.
    write_file(template_path, "<KELPA_NICK>|KELPA_LANG|KELPA_IP|&lt;</KELPA_NICK>");
    for (const auto& c : cases) {
        const std::string output = folder / c.output_name;
        settings("ifile=" + template_path + "\r\nofile=" + output + "\r\nlangfile=l'\"\r\n");
        ASSERT_TRUE(generate({"a<b&c", true, "\"&amp;\""}, ini)) << c.output_name;
        EXPECT_EQ(read_file(output), c.expected) << c.output_name;
    }
}

TEST_F(Generate, XmlSafeValuesGoThroughTheSamePasses) {
    // The nick brings in the address placeholder, which the last pass fills escaped.
    write_file(template_path, "KELPA_NICK");
    settings("ifile=" + template_path + "\r\nofile=" + output_path + "\r\n");
    ASSERT_TRUE(generate({"<KELPA_IP>", false, "a&b"}, ini));
    EXPECT_EQ(read_file(output_path), "&lt;a&amp;b&gt;");
}

TEST_F(Generate, RelativePathsUseBackslashes) {
    CurrentFolder here{folder.path()};
    fs::create_directory(folder.path() / "sub");
    write_file(folder / "sub/t.tml", "KELPA_IP");
    // Where a backslash is an ordinary character in file names, these paths lead to the files in
    // "sub" only if the generation turns it into the system's separator.
    settings("ifile=sub\\t.tml\r\nofile=.\\sub\\o.xml\r\n");
    ASSERT_TRUE(run());
    EXPECT_EQ(read_file(folder / "sub/o.xml"), "10.0.0.1");
}

TEST_F(Generate, ReplacesAnOutputAndKeepsItsPermissions) {
    write_file(template_path, "KELPA_NICK");
    // The old output is far longer than the new four bytes, so any of it left behind would show in
    // the comparison.
    write_file(output_path, std::string(5000, 'o'));
    // The mark is set before the run and looked for after it, so it has to survive the replacement
    // of the contents.
    test::mark_file(output_path);
    settings("ifile=" + template_path + "\r\nofile=" + output_path + "\r\n");
    ASSERT_TRUE(run());
    EXPECT_EQ(read_file(output_path), "Nick");
    EXPECT_TRUE(test::is_marked(output_path));
}

TEST_F(Generate, WritesThroughASymbolicLink) {
    write_file(template_path, "KELPA_NICK");
    const std::string target = folder / "real.xml";
    write_file(target, "old");
    // The output's name is a link to real.xml. The new text must reach the target while the link
    // stays a link; putting a new file in the link's place would fail the first check below.
    const test::SymbolicLink link{target, output_path};
    if (!link.why_not().empty()) {
        GTEST_SKIP() << link.why_not();
    }
    settings("ifile=" + template_path + "\r\nofile=" + output_path + "\r\n");
    ASSERT_TRUE(run());
    EXPECT_TRUE(test::is_symbolic_link(output_path));
    EXPECT_EQ(read_file(target), "Nick");
}

// Holds one way to fail: a function that builds the scene, and the cause that must be reported for
// it.
struct FailureCase {
    std::string name;
    // Prepares the folder (the current directory) and returns the settings' lines.
    std::function<std::string(const ScratchFolder&)> prepare;
    // The cause the failure must carry: its step, a part of its path, its system error.
    GenerationStep step;
    // Searched for inside the reported path, so a case need not know the folder in front of the
    // name.
    std::string path_part;
    // The number the system itself gives, which differs between platforms; the cases take it from
    // test::system_errors().
    std::uint32_t error;
};

TEST_F(Generate, FailuresLeaveEveryFileAsItWasAndSayWhy) {
    using enum GenerationStep;
    const test::SystemErrors& errors = test::system_errors();
    const std::vector<FailureCase> cases = {
        {"missing template, existing output",
         [](const ScratchFolder&) {
             // An output from before lets the snapshots show that the failed run did not touch it.
             write_file("o.xml", "existing output");
             return "ifile=missing.tml\r\nofile=o.xml\r\n"s;
         },
         open_template, "missing.tml", errors.missing_file},
        {"template is a folder",
         [](const ScratchFolder&) {
             fs::create_directory("t.tml");
             write_file("o.xml", "existing output");
             return "ifile=t.tml\r\nofile=o.xml\r\n"s;
         },
         open_template, "t.tml", errors.template_is_folder},
        {"output folder missing",
         [](const ScratchFolder&) {
             write_file("t.tml", "KELPA_NICK");
             // The template is fine and the folder "none" does not exist, so the run must stop
             // when it makes its temporary file, before anything is replaced.
             return "ifile=t.tml\r\nofile=none\\o.xml\r\n"s;
         },
         create_temporary, "none", errors.missing_folder},
        {"output is a folder",
         [](const ScratchFolder&) {
             write_file("t.tml", "KELPA_NICK");
             fs::create_directory("o.xml");
             // A file inside the folder would show if the folder were emptied or replaced.
             write_file("o.xml/inside", "kept");
             return "ifile=t.tml\r\nofile=o.xml\r\n"s;
         },
         replace, "o.xml", errors.output_is_folder},
        {"empty output path",
         [](const ScratchFolder&) {
             write_file("t.tml", "KELPA_NICK");
             return "ifile=t.tml\r\nofile=\r\n"s;
         },
         replace, "", errors.missing_folder},
        {"read-only output",
         [](const ScratchFolder&) {
             write_file("t.tml", "KELPA_NICK");
             write_file("o.xml", "existing output");
             // Just the file loses its write permission. The folder stays writable, so a temporary
             // file can be made and the failure is expected at the replacement.
             fs::permissions("o.xml", fs::perms::owner_read | fs::perms::group_read |
                                          fs::perms::others_read);
             return "ifile=t.tml\r\nofile=o.xml\r\n"s;
         },
         replace, "o.xml", errors.read_only},
        {"output is the template",
         [](const ScratchFolder&) {
             // Were this let through, the filled text would take the template's place and the
             // placeholders would be gone for the next run.
             write_file("t.tml", "KELPA_NICK");
             return "ifile=t.tml\r\nofile=t.tml\r\n"s;
         },
         same_file, "t.tml", errors.busy},
        {"output is the template, other spelling",
         [](const ScratchFolder&) {
             write_file("t.tml", "KELPA_NICK");
             return "ifile=t.tml\r\nofile=.\\t.tml\r\n"s;
         },
         same_file, "t.tml", errors.busy},
        {"output is the template, through a folder and back",
         [](const ScratchFolder& folder) {
             write_file("t.tml", "KELPA_NICK");
             fs::create_directory("sub");
             // One path is full and the other goes through "sub" and back, so comparing the two as
             // text would not show that they name one file.
             return "ifile=" + (folder / "t.tml") + "\r\nofile=sub\\..\\t.tml\r\n";
         },
         same_file, "t.tml", errors.busy},
        {"output is a hard link to the template",
         [](const ScratchFolder&) {
             write_file("t.tml", "KELPA_NICK");
             // Both names are equally real here and no path leads from one to the other; only the
             // identity of the file itself shows that they are the same.
             fs::create_hard_link("t.tml", "o.xml");
             return "ifile=t.tml\r\nofile=o.xml\r\n"s;
         },
         same_file, "o.xml", errors.busy},
    };
    for (const auto& c : cases) {
        // Each case gets a folder of its own. It is declared before `here`, so the current folder
        // is put back before the scene is removed.
        ScratchFolder scene;
        CurrentFolder here{scene.path()};
        // The scenes use relative names, so this must come after the change of the current folder.
        const std::string lines = c.prepare(scene);
        const std::string settings_file = scene / "kelpa.INI";
        write_file(settings_file, "[Main]\r\n" + lines);
        // Taken after the settings file is written, so that this file is part of both snapshots.
        const auto before = snapshot(scene.path());
        const auto failure = try_generate({"Nick", true, "10.0.0.1"}, settings_file);
        // try_generate() gives a value when it fails. The ASSERT comes before the lines that look
        // into it.
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->step, c.step) << c.name << ": " << describe(*failure);
        EXPECT_NE(failure->path.find(c.path_part), std::string::npos) << describe(*failure);
        EXPECT_EQ(failure->system_error, c.error) << c.name << ": " << describe(*failure);
        // Equal snapshots mean that the old output is unchanged and that no temporary file is
        // left.
        EXPECT_EQ(snapshot(scene.path()), before) << c.name;
        // Let the scratch folder go, read-only entries included.
        if (fs::exists("o.xml")) {
            fs::permissions("o.xml", fs::perms::owner_write, fs::perm_options::add);
        }
    }
}

TEST(GenerationFailure, DescribesTheStepThePathAndTheSystemsWords) {
    const std::uint32_t missing = test::system_errors().missing_file;
    const std::string words = system_message_in_english(missing);
    EXPECT_FALSE(words.empty());
    // Windows ends its messages with a line break; it has to be taken off for the description to
    // stay on one line.
    EXPECT_EQ(words.find('\n'), std::string::npos) << words;
    EXPECT_EQ(describe({GenerationStep::open_template, "t.tml", missing}),
              "cannot open the template: t.tml: " + words);
    // An empty path is shown as a pair of quotes, so the reader sees that it is empty and not
    // forgotten.
    EXPECT_EQ(describe({GenerationStep::restore, "", missing}),
              "cannot put the old output back: '': " + words);
}

TEST_F(Generate, OutputLinkedToTheTemplateFails) {
    write_file(template_path, "KELPA_NICK");
    // Here the link leads from the output to the template. Writing through it, as is right for
    // other targets, would overwrite the template.
    const test::SymbolicLink link{template_path, output_path};
    if (!link.why_not().empty()) {
        GTEST_SKIP() << link.why_not();
    }
    settings("ifile=" + template_path + "\r\nofile=" + output_path + "\r\n");
    const auto before = snapshot(folder.path());
    EXPECT_FALSE(run());
    EXPECT_EQ(snapshot(folder.path()), before);
}

TEST_F(Generate, FullDiskLeavesTheOutput) {
    const std::string small = folder / "small";
    fs::create_directory(small);
    if (const std::string why = test::mount_small_filesystem(small); !why.empty()) {
        GTEST_SKIP() << why;
    }
    // Made once the mount has succeeded, and gone at the end of the test body, before the
    // fixture's folder is removed.
    test::Mounted mounted{small};
    const std::string output = folder / "small/o.xml";
    // Written after the mount, since a file put there earlier would be hidden beneath the mounted
    // volume.
    write_file(output, "existing output");
    settings("ifile=" + template_path + "\r\nofile=" + output + "\r\n");
    // Covers the small volume alone; the template lies outside it and changes with each round.
    const auto before = snapshot(small);
    // Smaller and larger than the generation's write block.
    for (const std::size_t size : {template_block_size / 2, 3 * template_block_size}) {
        write_file(template_path, std::string(size, 't') + "KELPA_NICK");
        const auto failure = try_generate({"Nick", true, "10.0.0.1"}, ini);
        ASSERT_TRUE(failure) << size;
        EXPECT_EQ(failure->step, GenerationStep::write) << describe(*failure);
        // The failure names the output the user asked for, not a temporary file.
        EXPECT_EQ(failure->path, output) << describe(*failure);
        EXPECT_EQ(failure->system_error, test::system_errors().disk_full) << describe(*failure);
        EXPECT_EQ(snapshot(small), before) << size;
    }
}

TEST_F(Generate, ReadOnlyFolderLeavesTheOutput) {
    const std::string locked = folder / "locked";
    fs::create_directory(locked);
    const std::string output = folder / "locked/o.xml";
    // Written before the mount, because afterwards nothing can be created in this folder.
    write_file(output, "existing output");
    if (const std::string why = test::mount_read_only(locked); !why.empty()) {
        GTEST_SKIP() << why;
    }
    test::Mounted mounted{locked};
    write_file(template_path, "KELPA_NICK");
    settings("ifile=" + template_path + "\r\nofile=" + output + "\r\n");
    const auto before = snapshot(locked);
    // The output cannot be written there, nor can a new output be made.
    const std::pair<std::string, GenerationStep> cases[] = {
        {output, GenerationStep::replace},
        {folder / "locked/new.xml", GenerationStep::create_temporary},
    };
    // The existing output fails when it is to be replaced, and the new name fails one step
    // earlier, when the temporary file is made. Both carry the same system error.
    for (const auto& [name, step] : cases) {
        settings("ifile=" + template_path + "\r\nofile=" + name + "\r\n");
        const auto failure = try_generate({"Nick", true, "10.0.0.1"}, ini);
        ASSERT_TRUE(failure) << name;
        EXPECT_EQ(failure->step, step) << describe(*failure);
        EXPECT_EQ(failure->system_error, test::system_errors().read_only_volume)
            << describe(*failure);
        // For the second name this also shows that no new.xml has appeared.
        EXPECT_EQ(snapshot(locked), before) << name;
    }
}

} // namespace
} // namespace kelpa
