/*
 * Appends '?' for a lost character, twice above U+FFFF, where UTF-16 needs two units.
 */
#include "text/narrow_text.h"

namespace kelpa {

void question_marks(char32_t code, std::string& out) {
    out.append(code > 0xFFFF ? 2 : 1, '?');
}

} // namespace kelpa
