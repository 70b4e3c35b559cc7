// Which files beside an output (and in the journal folder) are temporary files of this
// program, so that a later run may remove those that no running instance holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelpa {

// Every named temporary file is this prefix and then a random part of exactly this many
// characters of this alphabet, in any folder: the dot hides it on Linux.
inline constexpr std::string_view temporary_prefix = ".kelpa-";
inline constexpr std::size_t random_part_length = 12;
inline constexpr std::string_view random_part_alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The random part made from random bytes, one character for each.
std::string random_part_from(const unsigned char (&bytes)[random_part_length]);

// Whether `file_name` has exactly the form of our temporary names. Journals, and anything
// else, are never leftovers.
bool is_leftover_name(std::string_view file_name);

} // namespace kelpa
