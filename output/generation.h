// Filling the client's settings template and writing the result.
#pragma once

#include "output/generation_failure.h"
#include "output/settings.h"

#include <optional>
#include <string>
#include <string_view>

namespace kelpa {

struct GenerationInputs {
    std::string nick;     // bytes in the system's narrow code page
    bool language_wanted; // the Russian interface check box
    std::string address;  // whatever the address field shows, narrow bytes
};

// The three values as the output takes them: XML-safe when the name of the file written,
// `output_name`, ends in ".xml" (any case), verbatim otherwise.
struct FillValues {
    std::string nick;
    std::string language;
    std::string address;
};
FillValues values_for_output(const GenerationInputs& inputs, std::string_view language,
                             std::string_view output_name);

// Fills the template and puts the result in the output's place. Returns why it failed, if it
// did, with an existing output left exactly as it was.
std::optional<GenerationFailure> try_generate(const GenerationInputs& inputs,
                                              const GenerationSettings& settings);

// read_generation_settings() followed by the generation.
std::optional<GenerationFailure> try_generate(const GenerationInputs& inputs,
                                              const SettingsFiles& settings_files);

// The same with one settings file.
std::optional<GenerationFailure> try_generate(const GenerationInputs& inputs,
                                              const std::string& settings_file);

// The same, telling only whether it succeeded.
bool generate(const GenerationInputs& inputs, const std::string& settings_file);

} // namespace kelpa
