// The setup window with the real toolkit: layout, creation, close protocol, generation.
#include "dialog/setup_dialog.h"
#include "generation/failure_text.h"
#include "tests/ui_probe/input_case.h"
#include "tests/ui_probe/probe.h"

#include "tests/output/platform.h"
#include "tests/text/narrow_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace kelpa {
namespace {

namespace fs = std::filesystem;

// Makes one table entry from its dotted parts: address(10, 0, 0, 7) lies in memory as the bytes
// 10, 0, 0, 7, whatever number that reads as on the machine.
std::uint32_t address(unsigned a, unsigned b, unsigned c, unsigned d) {
    // Network byte order, as the system's table holds it: the first byte comes first in memory.
    const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                    static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    std::uint32_t value = 0;
    // A plain copy keeps the bytes in their order; shifting them together would tie the result to
    // the machine's byte order.
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Binary mode keeps "\r\n" as two bytes on Windows. A file that cannot be opened reads as an empty
// string, so a missing output fails the comparison with its expected text and throws nothing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the whole file. The temporary stream closes at the end of the statement, so the bytes
// are there for whatever opens the file next.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The current folder, as the program's start gives it, until the object goes.
class CurrentFolder {
public:
    // The old folder is stored before the body changes it. If the change throws, no object exists
    // and there is nothing to put back.
    explicit CurrentFolder(const fs::path& folder) : previous_(fs::current_path()) {
        fs::current_path(folder);
    }
    // A copy would put the old folder back a second time, at whatever moment the copy goes.
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;
    ~CurrentFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

using ui::application;
using ui::process_events;

// Gives each test its own folder, settings path, message list and window. A test writes its files,
// calls open(), drives the controls through ui::probe, lets the events run and then looks at
// messages_, the exit status and the files on disk.
class SetupWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of this run's own: another run of the tests may be at the same case.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::random_device random;
        // create_directory returns false for a folder that already exists, so a taken name leads
        // to another random number. Other errors throw and fail the test here.
        do {
            folder_ = fs::temp_directory_path() /
                      (std::string("kelpa-gui-") + info->name() + "-" + std::to_string(random()));
        } while (!fs::create_directory(folder_));
        // This is just the path. A test that writes no settings opens the window without a
        // settings file.
        settings_ = folder_ / "kelpa.INI";
    }

    void TearDown() override {
        // The window goes while its folder and settings file still exist; the folder is removed
        // after it.
        window_.reset();
        fs::remove_all(folder_);
    }

    fs::path path(const char* name) const { return folder_ / name; }

    // Settings that point the generation at this test's folder.
    void write_settings(const std::string& extra = "") {
        // The extra text follows the last key, so it lands in [Main] and must bring its own line
        // ends, as in "helptext=Ask your admin\r\n". Each call replaces the whole file.
        write_file(settings_, "[Main]\r\nifile=" + path("in.tml").string() + "\r\nofile=" +
                                  path("out.xml").string() + "\r\nlangfile=lang.xml\r\n" + extra);
    }

    SetupDialog& open(AddressTableQuery query = [] {
        return std::optional<std::vector<AddressRow>>(
            std::vector<AddressRow>{address(127, 0, 0, 1), address(192, 168, 0, 5),
                                    address(0, 0, 0, 0), address(10, 0, 0, 7)});
    }) {
        // The new dialog is built before the assignment destroys the old one, so a test that opens
        // windows in a loop has two of them for a moment.
        window_ = std::make_unique<SetupDialog>(application(), SettingsFiles{settings_.string()},
                                                std::move(query));
        ui::probe(window_->window).show();
        // Showing a window leaves events to handle; they run here so that a test sees the window
        // as a user would.
        process_events();
        return *window_;
    }

    fs::path folder_;
    fs::path settings_;
    // The order of these members matters: caught_ is built on messages_, so the list must come
    // first and outlive it. window_ is last and is therefore destroyed first.
    std::vector<ui::MessageRequest> messages_;
    ui::CaughtMessages caught_{messages_};
    std::unique_ptr<SetupDialog> window_;
};

TEST_F(SetupWindow, ControlsAreWhereTheDialogHasThem) {
    SetupDialog& form = open();
    EXPECT_EQ(form.window.text(), "KELPA");
    EXPECT_EQ(ui::probe(form.window).client_bounds().width, 373);
    EXPECT_EQ(ui::probe(form.window).client_bounds().height, 294);

    struct Case {
        // A reference, not a copy, because the test compares the control's own address with the
        // one found by name.
        ui::Control& control;
        const char* name;
        const char* parent;
        ui::Bounds bounds; // width and height 0: sized to its text, not checked
        // Null leaves the text unchecked here. The nick field needs that, since it starts with a
        // random number in it; another test matches it against a pattern.
        const char* text;
    };
    const Case cases[] = {
        {form.outer_panel, "outer_panel", "window", {0, 0, 373, 294}, ""},
        {form.heading_panel, "heading_panel", "outer_panel", {54, 3, 316, 51}, ""},
        {form.heading,
         "heading",
         "heading_panel",
         {13, 11, 294, 31},
         "Перед началом работы необходимо настроить основные параметры программы "},
        {form.nick_prompt,
         "nick_prompt",
         "questions_panel",
         {8, 12, 0, 0},
         "Введите ваш ник (одно слово без пробелов)"},
        {form.nick_field, "nick_field", "questions_panel", {8, 31, 350, 21}, nullptr},
        {form.address_field, "address_field", "questions_panel", {242, 70, 114, 21}, "192.168.0.5"},
        {form.russian_interface,
         "russian_interface",
         "questions_panel",
         {8, 151, 351, 17},
         "Использовать русский интерфейс"},
        {form.divider_after_address,
         "divider_after_address",
         "questions_panel",
         {4, 144, 357, 2},
         ""},
        {form.next_button, "next_button", "outer_panel", {283, 256, 75, 25}, "Далее >"},
        {form.author_credit, "author_credit", "outer_panel", {5, 277, 0, 0}, "by Velmar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ui::probe(c.control).name(), c.name);
        // Compares addresses, so the name must lead to this very control and not to a second one
        // that bears the same name.
        EXPECT_EQ(ui::find(form.window, c.name), &c.control);
        EXPECT_EQ(ui::probe(c.control).parent_name(), c.parent);
        const ui::Bounds bounds = ui::probe(c.control).bounds();
        // Left and top are checked for each control, those sized to their text included:
        // nick_prompt with {8, 12, 0, 0} must stand at 8, 12, while its size may vary with the
        // font.
        EXPECT_EQ(bounds.left, c.bounds.left);
        EXPECT_EQ(bounds.top, c.bounds.top);
        if (c.bounds.width != 0) {
            EXPECT_EQ(bounds, c.bounds);
        }
        if (c.text != nullptr) {
            EXPECT_EQ(c.control.text(), c.text);
        }
    }
    EXPECT_TRUE(form.russian_interface.checked());
    EXPECT_TRUE(ui::probe(form.next_button).is_default());
    EXPECT_TRUE(messages_.empty());
}

TEST_F(SetupWindow, HelpTextFollowsTheHintAfterALineFeed) {
    const std::string hint = "Если правильного ip-адреса нет в списке, введите его вручную.";
    {
        // The block just ends the name `form`; the window itself lives until the next open()
        // replaces it. With no help text the line feed still stands at the end of the hint.
        SetupDialog& form = open(); // no settings file at all
        EXPECT_EQ(form.address_hint.text(), hint + "\n");
    }
    write_settings("helptext=Ask your admin\r\n");
    SetupDialog& form = open();
    EXPECT_EQ(form.address_hint.text(), hint + "\nAsk your admin");
    EXPECT_TRUE(messages_.empty());
}

// The window is Unicode: a helptext from a Unicode settings file (one with a byte-order mark)
// reaches the label with every character, under a code page that lacks them (1252 has no
// Cyrillic); one from a code-page file is taken in that code page.
TEST_F(SetupWindow, HelpTextKeepsWhatTheSettingsFileHolds) {
    // Holds the code page for the whole test. Where it cannot be had, why_not() gives the reason
    // and the test is skipped, not failed.
    const test::NarrowSet code_page("CP1252");
    if (!code_page.why_not().empty()) {
        GTEST_SKIP() << code_page.why_not();
    }
    // Writes the mark FF FE and then each unit with its low byte first: U+0421 becomes 21 04. The
    // emoji U+1F600 is two units, D83D and DE00, and so becomes 3D D8 00 DE.
    const auto utf16le = [](std::u16string_view text) {
        std::string bytes = "\xFF\xFE";
        for (const char16_t unit : text) {
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>(unit >> 8);
        }
        return bytes;
    };
    const std::string hint = "Если правильного ip-адреса нет в списке, введите его вручную.";
    struct Case {
        const char* name;
        std::string file;
        std::string shown;
    };
    // The first two files start with a byte-order mark and hold characters that 1252 lacks. The
    // third has no mark, so its bytes E9 and 80 must be read by the code page, as é and €.
    const Case cases[] = {
        {"UTF-8", "\xEF\xBB\xBF[Main]\r\nhelptext=Спросите админа €\r\n", "Спросите админа €"},
        {"UTF-16", utf16le(u"[Main]\r\nhelptext=Спросите админа \U0001F600\r\n"),
         "Спросите админа 😀"},
        {"code page 1252", "[Main]\r\nhelptext=caf\xE9 \x80\r\n", "café €"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(settings_, c.file);
        SetupDialog& form = open();
        EXPECT_EQ(form.address_hint.text(), hint + "\n" + c.shown);
    }
    EXPECT_TRUE(messages_.empty());
}

TEST_F(SetupWindow, StartsWithAPlaceholderNickAndTheFirstAddress) {
    SetupDialog& form = open();
    // The number in the brackets runs from 0 to 9999 without leading zeros: 0, 7 and 9999 match,
    // 007 and 10000 do not.
    EXPECT_TRUE(
        std::regex_match(form.nick_field.text(), std::regex("ПоменяйНик\\((0|[1-9][0-9]{0,3})\\)")))
        << form.nick_field.text();
    // The two usable addresses keep the order of the table, and the first of them is the one put
    // into the field.
    EXPECT_EQ(ui::probe(form.address_field).items(),
              (std::vector<std::string>{"192.168.0.5", "10.0.0.7"}));
    EXPECT_EQ(form.address_field.text(), "192.168.0.5");
    EXPECT_EQ(form.address_field.caret(), 0u);
    EXPECT_TRUE(ui::probe(form.nick_field).has_focus());
}

TEST_F(SetupWindow, FailedAddressQueryIsReportedAndTheWindowStillOpens) {
    // An empty optional stands for a failed query. A table without rows would be an optional that
    // holds an empty vector.
    SetupDialog& form = open([] { return std::optional<std::vector<AddressRow>>(); });
    // ASSERT ends the test here when no box was shown; the lines below would otherwise read past
    // the end of an empty list.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "Call to GetIpAddrTable failed.\n");
    EXPECT_EQ(messages_[0].caption, "KELPA");
    EXPECT_EQ(messages_[0].buttons, ui::MessageButtons::ok);
    EXPECT_EQ(messages_[0].placement, ui::MessagePlacement::screen_centre);
    EXPECT_TRUE(ui::probe(form.address_field).items().empty());
    EXPECT_EQ(form.address_field.text(), "");
    EXPECT_TRUE(ui::probe(form.window).is_shown());
}

TEST_F(SetupWindow, CloseRequestBeforeNextIsRefusedAndTouchesNothing) {
    write_settings();
    // Settings and template are both in place, so a generation could succeed. That no out.xml
    // appears therefore shows that none was run.
    write_file(path("in.tml"), "nick=KELPA_NICK");
    SetupDialog& form = open();
    form.window.close();
    process_events();
    EXPECT_TRUE(ui::probe(form.window).is_shown());
    EXPECT_FALSE(fs::exists(path("out.xml")));
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(form.exit_status(), ExitStatus::nothing_written);
}

TEST_F(SetupWindow, NextWritesTheFieldsAndCloses) {
    struct Case {
        const char* name;
        bool russian;
        const char* expected;
    };
    // The settings name lang.xml in both rounds. With the box cleared, KELPA_LANG must still
    // vanish and leave "lang=" with nothing after it.
    for (const Case& c : {Case{"ticked", true, "nick=Vasya lang=lang.xml ip=192.168.0.5"},
                          Case{"cleared", false, "nick=Vasya lang= ip=192.168.0.5"}}) {
        SCOPED_TRACE(c.name);
        write_settings();
        write_file(path("in.tml"), "nick=KELPA_NICK lang=KELPA_LANG ip=KELPA_IP");
        // Removes the earlier round's output, so the text read below can come from this round's
        // click alone.
        fs::remove(path("out.xml"));
        messages_.clear();
        SetupDialog& form = open();
        form.nick_field.set_text("Vasya");
        ui::probe(form.russian_interface).set_checked(c.russian);
        ui::probe(form.next_button).click();
        process_events();
        EXPECT_FALSE(ui::probe(form.window).is_shown());
        EXPECT_EQ(read_file(path("out.xml")), c.expected);
        EXPECT_EQ(form.exit_status(), ExitStatus::written);
        EXPECT_TRUE(messages_.empty());
    }
}

TEST_F(SetupWindow, TypedAddressIsWhatGetsWritten) {
    write_settings();
    write_file(path("in.tml"), "ip=KELPA_IP");
    SetupDialog& form = open();
    form.address_field.set_text("");
    ui::probe(form.address_field).user_input("10.1.2.3");
    ui::probe(form.next_button).click();
    process_events();
    EXPECT_EQ(read_file(path("out.xml")), "ip=10.1.2.3");
}

TEST_F(SetupWindow, FailedGenerationShowsTheFileErrorBoxAndStillCloses) {
    write_settings();
    // Puts an output in place beforehand, so the last check can show that a failed generation
    // leaves it alone.
    write_file(path("out.xml"), "old settings");
    SetupDialog& form = open(); // the template is missing
    ui::probe(form.next_button).click();
    process_events();
    ASSERT_EQ(messages_.size(), 1u);
    // rfind from position 0 can match just at the start, which makes this a test for a prefix. The
    // rest of the message names a path and the system's words, which differ from machine to
    // machine.
    EXPECT_EQ(messages_[0].text.rfind("Ошибка чтениязаписи в файл.\n\n", 0), 0u)
        << messages_[0].text;
    EXPECT_EQ(messages_[0].caption, "File Error");
    EXPECT_EQ(messages_[0].buttons, ui::MessageButtons::ok_cancel);
    EXPECT_EQ(messages_[0].icon, ui::MessageIcon::none);
    EXPECT_FALSE(ui::probe(form.window).is_shown());
    EXPECT_EQ(form.exit_status(), ExitStatus::file_error);
    EXPECT_EQ(read_file(path("out.xml")), "old settings");
}

// The box tells the cause below its sentence in the dialog's language, on both builds: the
// step, the full path as the system resolved it (a relative one against the folder the program
// was started in) and the system's own words.
TEST_F(SetupWindow, FileErrorBoxTellsTheStepTheFullPathAndTheSystemsWords) {
    const bool windows = test::runs_on_windows();
    // Ends in the system's own separator, so that a file name can be added to give the full path
    // the box must show.
    const std::string here = folder_.string() + (windows ? "\\" : "/");
    const test::SystemErrors& errors = test::system_errors();
    struct Case {
        const char* name;
        std::string settings; // the [Main] keys
        std::string step;
        std::string full_path;
        std::uint32_t error;
        // This default reads `error`, so it must stay declared after it: members are initialised
        // in the order of their declaration. A case that gives five values gets the system's
        // words; a sixth value replaces them.
        std::string cause = system_message(error); // the system's words, unless the cause is ours
    };
    // In the first case ".\in.tml" must be shown as the folder plus "in.tml", with the dot gone.
    // In the second the template exists, so the run gets as far as the output before it fails.
    const Case cases[] = {
        {"missing template, relative path", "ifile=.\\in.tml\r\nofile=out.xml\r\n",
         "не удалось открыть шаблон", here + "in.tml", errors.missing_file},
        {"output is a folder", "ifile=t.tml\r\nofile=" + path("folder.xml").string() + "\r\n",
         "не удалось заменить файл настроек", here + "folder.xml", errors.output_is_folder},
        // Windows takes COM9 for a serial port wherever it stands (one that is not there),
        // and the box says so.
        {"device name", "ifile=COM9\r\nofile=out.xml\r\n", "не удалось открыть шаблон",
         windows ? "\\\\.\\COM9" : here + "COM9", errors.missing_file,
         windows ? "это имя устройства, а не файла" : system_message(errors.missing_file)},
    };
    write_file(path("t.tml"), "KELPA_NICK");
    fs::create_directory(path("folder.xml"));
    // Must be set before the dialogs open, as relative paths are resolved against it. It goes at
    // the end of the test body, before TearDown removes the folder; Windows refuses to remove a
    // current folder.
    const CurrentFolder started_in{folder_};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(settings_, "[Main]\r\n" + c.settings);
        // The list is shared by the rounds; without this the second one would find two messages.
        messages_.clear();
        SetupDialog& form = open();
        ui::probe(form.next_button).click();
        process_events();
        ASSERT_EQ(messages_.size(), 1u);
        // The expected text is the sentence, an empty line, and then the step, the path and the
        // cause on lines of their own.
        EXPECT_EQ(messages_[0].text,
                  "Ошибка чтениязаписи в файл.\n\n" + c.step + "\n" + c.full_path + "\n" + c.cause);
        EXPECT_EQ(form.exit_status(), ExitStatus::file_error);
    }
}

// Where the user's language is Russian, the system's words in the box are Russian too, from
// the system itself; standard error keeps its English line for scripts and bug reports.
TEST_F(SetupWindow, FileErrorBoxHasTheSystemsWordsInTheUsersLanguage) {
    const test::NarrowSet code_page("CP1251");
    if (!code_page.why_not().empty()) {
        GTEST_SKIP() << code_page.why_not();
    }
    // The program takes its locale from the environment at start; so does this test, for now.
    struct ProgramLocale {
        // Declared after code_page, the object is destroyed before it, and "C", the locale a
        // program starts with, is back even when an ASSERT leaves the test early.
        ProgramLocale() { std::setlocale(LC_ALL, ""); }
        ~ProgramLocale() { std::setlocale(LC_ALL, "C"); }
    } program_locale;
    // Wine's words and Windows' own; glibc's.
    const std::vector<std::string> russian =
        test::runs_on_windows()
            ? std::vector<std::string>{"Файл не найден", "Не удается найти указанный файл"}
            : std::vector<std::string>{"Нет такого файла или каталога"};
    const std::vector<std::string> english =
        test::runs_on_windows()
            ? std::vector<std::string>{"File not found",
                                       "The system cannot find the file specified"}
            : std::vector<std::string>{"No such file or directory"};
    // The system's words come last both in the box and in the line of describe(), after a path
    // that changes with each run, so just the end is compared. One matching wording is enough.
    const auto ends_with_one_of = [](const std::string& text,
                                     const std::vector<std::string>& ends) {
        return std::any_of(ends.begin(), ends.end(),
                           [&](const std::string& end) { return text.ends_with(end); });
    };

    write_settings();
    SetupDialog& form = open(); // the template is missing
    ui::probe(form.next_button).click();
    process_events();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(ends_with_one_of(messages_[0].text, russian)) << messages_[0].text;
    // Called while the Russian locale is still set: this line must end in English all the same.
    const std::string line =
        describe({GenerationStep::open_template, "in.tml", test::system_errors().missing_file});
    EXPECT_TRUE(ends_with_one_of(line, english)) << line;
}

TEST_F(SetupWindow, SpacesNeverStayInTheNick) {
    // The expected carets fit one rule: the position after the raw insertion, less one if spaces
    // were dropped, but not past the end. Seven characters pasted at 1 give 1 + 7 - 1 = 7; pasted
    // at 2 they would give 8, and the six letters left limit it to 6. A tab is no space and stays.
    const ui::InputCase cases[] = {
        {"typed between", "ab", 1, " ", "ab", 1},
        {"typed at the end", "ab", 2, " ", "ab", 2},
        {"pasted with three spaces", "abcdef", 1, "x y z w", "axyzwbcdef", 7},
        {"pasted at the end", "ab", 2, "x y z w", "abxyzw", 6},
        {"tab kept", "ab", 1, "\t", "a\tb", 2},
        {"cyrillic", "Ник", 3, " ", "Ник", 3},
    };
    SetupDialog& form = open();
    for (const ui::InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        form.nick_field.set_text(c.before);
        // Set after the text, because a caret position counts within the text that is in the
        // field.
        form.nick_field.set_caret(c.caret);
        ui::expect_input(form.nick_field, c);
    }
}

} // namespace
} // namespace kelpa
