/*
 * Turns random bytes into the tails of temporary names and recognises names of that form.
 */
#include "output/leftovers.h"

namespace kelpa {

std::string random_part_from(const unsigned char (&bytes)[random_part_length]) {
    std::string part;
    for (const unsigned char byte : bytes) {
        // Byte 72 wraps to index 10, 'a'.
        part += random_part_alphabet[byte % random_part_alphabet.size()];
    }
    return part;
}

bool is_leftover_name(std::string_view file_name) {
    if (!file_name.starts_with(temporary_prefix)) {
        return false;
    }
    file_name.remove_prefix(temporary_prefix.size());
    // Without the length check a bare prefix would pass, its rest being empty.
    return file_name.size() == random_part_length &&
           file_name.find_first_not_of(random_part_alphabet) == std::string_view::npos;
}

} // namespace kelpa
