// The generation, telling only whether it succeeded: the tests' short form of try_generate().
#pragma once

#include "generation/generation.h"

#include <string>

namespace kelpa {

bool generate(const GenerationInputs& inputs, const std::string& settings_file);

} // namespace kelpa
