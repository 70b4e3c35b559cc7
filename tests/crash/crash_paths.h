// What the crash-point tests of both builds share: the paths a generation can take, the texts
// it starts from and makes, and how the points of one path are reported.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa::crash {

// The paths a generation can take, each from its own starting scene. Windows takes all but
// the last: a journal there names its output by the file's identity, which a gone file lacks.
enum class Path { new_output, replaced, in_place, roll_back, journal_unrecoverable };
const char* name_of(Path path);
// The name of a path as a test's name holds it: letters and digits only.
std::string case_name_of(Path path);

// `count` numbered lines, each "<Setting n="N">", then `body`, then a filler, then `line_end`:
// the template where `body` holds placeholders, the generation's text where it holds values.
std::string setting_lines(std::string_view body, std::size_t count, std::string_view line_end);
// The old output: numbered lines up to about 2 MiB, longer than the new text.
std::string old_lines(std::string_view line_end);

// The lines of a text, without their ends.
std::vector<std::string> lines_of(const std::string& text);

// The names under a folder, relative, each followed by a space ("" when it is missing).
std::string names_under(const std::filesystem::path& folder);

// Prints how the `points` crash points of one path in one mode went ("..., all held" or how
// many failed), with `note` after the count, and fails the test with the first few failures.
void report(Path path, std::string_view mode, long points, std::string_view note,
            const std::vector<std::string>& failures);

} // namespace kelpa::crash
