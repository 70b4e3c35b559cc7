/*
 * Turns try_generate()'s result, which is false on success, into true.
 */
#include "tests/seams/generate.h"

namespace kelpa {

bool generate(const GenerationInputs& inputs, const std::string& settings_file) {
    return !try_generate(inputs, settings_file);
}

} // namespace kelpa
