// Why a generation failed: the step, the file concerned and the system's own error.
#pragma once

#include <cstdint>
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
    restore,       // putting the old output back after a failed rewrite
    output_in_use, // another run of the program holds the output
    keep_old,      // writing the kept copy of the old output (the rollback journal)
    read_copy,     // reading a file while copying it over another
    roll_back,     // putting back an output from the journal of an interrupted rewrite
    make_folder,   // making the output's missing folder
    // The template declares a set the values cannot be written in.
    unwritable_encoding,
};

struct GenerationFailure {
    GenerationStep step;
    std::string path;
    // errno on Linux, GetLastError() on Windows.
    std::uint32_t system_error = 0;
    // The name the template declares, for unwritable_encoding.
    std::string encoding = {};
};

// "cannot <step>: <path>: <system message>", for a person to read; for an unwritable
// encoding, what the template declares.
std::string describe(const GenerationFailure& failure);

// The system's own words for an error code.
std::string system_message(std::uint32_t code);

// The code the system gives when memory runs out.
std::uint32_t out_of_memory_error();

// Where a program of this platform tells its user on the console: one line on standard
// error on Linux ("kelpa: cannot ..."); nothing on Windows, where a GUI program has none.
void report_on_console(const GenerationFailure& failure);

} // namespace kelpa
