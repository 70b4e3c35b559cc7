// The three placeholder passes over a template that arrives piece by piece.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelpa {

// Replaces "KELPA_NICK", then "KELPA_LANG", then "KELPA_IP"; each pass works on the previous
// pass's result, replaces every occurrence that stood in its input and never searches text
// it inserted. Each pass scans a whole piece at once and writes into the next pass's buffer;
// between pieces each pass holds back at most 9 bytes (one byte less than its placeholder).
class TemplateFiller {
public:
    TemplateFiller(std::string_view nick, std::string_view language, std::string_view address);

    // Appends the filled `piece` to `out` and returns how many bytes of `piece` it took: all
    // but a tail of at most 9 bytes that may begin a placeholder, which the caller hands over
    // again at the front of the next piece. With `last`, it takes everything and also hands
    // on what the later passes held back.
    std::size_t fill(std::string_view piece, bool last, std::string& out);

private:
    // All three placeholders in one scan of `piece`, straight into `out`.
    std::size_t fill_at_once(std::string_view piece, bool last, std::string& out) const;

    // Values that can bring in no placeholder for a later pass, alone or with the text
    // around them, let one scan replace all three: the result is the same.
    bool at_once_;
    std::string nick_;
    std::string language_;
    std::string address_;
    std::string after_nick_;     // the first pass's result, waiting for the second
    std::string after_language_; // the second pass's result, waiting for the third
};

// The whole of `text` filled at once, in the passes and with the guarantees of TemplateFiller:
// a value holding its own placeholder finishes, and the values go in verbatim (syntax-blind).
std::string fill_template(std::string_view text, std::string_view nick, std::string_view language,
                          std::string_view address);

} // namespace kelpa
