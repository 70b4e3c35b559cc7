// Filling the client's settings template and writing the result.
#pragma once

#include <string>
#include <string_view>

namespace kelpa {

struct GenerationInputs {
    std::string nick;     // bytes in the system's narrow code page
    bool language_wanted; // the Russian interface check box
    std::string address;  // whatever the address field shows
};

// Replaces "KELPA_NICK", then "KELPA_LANG", then "KELPA_IP", each pass working on the
// previous pass's result. A pass replaces every occurrence that stood in its input and
// never searches text it inserted, so a value holding its own placeholder finishes.
std::string fill_template(std::string_view text, std::string_view nick, std::string_view language,
                          std::string_view address);

// The whole generation: reads the paths from `settings_file`, fills the template and
// replaces the output in one step. Returns false after any failure, with an existing
// output left exactly as it was.
bool generate(const GenerationInputs& inputs, const std::string& settings_file);

} // namespace kelpa
