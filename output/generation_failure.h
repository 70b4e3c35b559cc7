// Why a generation failed: the step, the file concerned and the system's own error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kelpa {

enum class GenerationStep {
    read_settings,
    open_template,
    read_template,
    same_file, // the output is the template itself
    create_temporary,
    write,
    flush,
    replace,
    restore,           // putting the old output back after a failed rewrite
    output_in_use,     // another run of the program holds the output
    keep_old,          // writing the kept copy of the old output (the rollback journal)
    read_copy,         // reading a file while copying it over another
    roll_back,         // putting back an output from the journal of an interrupted rewrite
    make_folder,       // making the output's missing folder
    untrusted_journal, // a journal that another user may have written, left alone
    state_folder,      // no folder of the user's own for the program's state
    make_lock,         // making the output's lock file
    // The template declares a set the values cannot be written in.
    unwritable_encoding,
};

// What made a step fail when it was not the system: the failure names it instead of the
// system's words.
enum class FailureCause {
    system,       // the system's error, system_error
    not_a_file,   // a folder, a pipe, a device or a socket where a file belongs
    device_name,  // a name the system takes for a device wherever it stands (Windows: NUL)
    unicode_text, // the template is Unicode text (`encoding` says which); the program reads
                  // 8-bit text only
};

struct GenerationFailure {
    GenerationStep step;
    std::string path; // UTF-8 on Windows, the bytes as the system gives them on Linux
    // errno on Linux, GetLastError() on Windows.
    std::uint32_t system_error = 0;
    // The name the template declares, for unwritable_encoding; the Unicode form, for
    // unicode_text.
    std::string encoding = {};
    FailureCause cause = FailureCause::system;
};

// `path` as a failure carries it: UTF-8 on Windows, its bytes on Linux.
std::string failure_path(const std::filesystem::path& path);

// "cannot <step>: <path>: <system message>", in English for scripts and bug reports (UTF-8 on
// Windows); for an unwritable encoding, what the template declares.
std::string describe(const GenerationFailure& failure);

// What the File Error box shows below its fixed sentence, in the dialog's language, one thing to
// a line: the step that failed, the file's full path and the system's own words for the error,
// in UTF-8; for an unwritable encoding, the step and what the template declares.
std::string explain(const GenerationFailure& failure);

// The full path of a failure's `path` as the system resolves it, a relative one against the
// current folder (the one the program was started in), in UTF-8 for the window.
std::string full_failure_path(const std::string& path);

// The system's own words for an error code in the user's language (the locale's on Linux,
// the user's interface language on Windows), as one line in UTF-8 for the window.
std::string system_message(std::uint32_t code);

// The same in English, where the system has it (Linux: the C locale's words).
std::string system_message_in_english(std::uint32_t code);

// The code the system gives when memory runs out.
std::uint32_t out_of_memory_error();

// Where a program of this platform tells its user on the console: one line on standard
// error on Linux ("kelpa: cannot ..."); nothing on Windows, where a GUI program has none.
void report_on_console(const GenerationFailure& failure);

} // namespace kelpa
