// Filling the client's settings template and writing the result.
#pragma once

#include "output/generation_failure.h"
#include "settings/settings.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelpa {

// Template bytes read at a time at most, after its first declaration_limit bytes, which are
// read on their own: large enough to keep system calls few, small enough to stay in the
// processor's cache. Values that grow the text make the pieces smaller (template_piece_size).
// The filled text is written out whenever it reaches the same size.
inline constexpr std::size_t template_block_size = std::size_t{256} << 10;

struct GenerationInputs {
    std::string nick;     // UTF-8, as the window shows it
    bool language_wanted; // the Russian interface check box
    std::string address;  // whatever the address field shows, UTF-8
};

// The three values as the output takes them; `language` is text in the system's narrow code
// page, as the settings give it. When the name of the file written, `output_name`, ends in
// ".xml" (any case), XML-safe and in the set `encoding` that the template declares, or in the
// system's code page when it declares none; otherwise in the system's code page, verbatim.
// A set this program cannot write takes plain ASCII values in the system's code page and
// throws a GenerationFailure for any others.
struct FillValues {
    std::string nick;
    std::string language;
    std::string address;
};
FillValues values_for_output(const GenerationInputs& inputs, std::string_view language,
                             std::string_view output_name,
                             const std::optional<std::string>& encoding = std::nullopt);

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

} // namespace kelpa
