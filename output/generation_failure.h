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

} // namespace kelpa
