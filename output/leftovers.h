// Which files beside an output (and in the journal folders) are temporary files of this
// program, so that a later run may remove those that no running instance holds.
#pragma once

#include <string_view>

namespace kelpa {

// Every named temporary file starts with this, in any folder: the dot hides it on Linux.
inline constexpr std::string_view temporary_prefix = ".kelpa-";

// Whether `file_name` is one of ours: the prefix, then 6 to 16 letters and digits (the random
// part), then nothing or ".tmp". Journals, and anything else, are never leftovers.
bool is_leftover_name(std::string_view file_name);

} // namespace kelpa
