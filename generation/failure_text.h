// How a failed generation is told: one English line for standard error, scripts and bug
// reports, and the File Error box's text in the dialog's language, with the system's own words
// for its error.
#pragma once

#include "output/generation_failure.h"

#include <cstdint>
#include <string>

namespace kelpa {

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
