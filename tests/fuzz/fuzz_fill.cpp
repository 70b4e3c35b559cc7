// The placeholder filling against the plainest reference: three passes, each a forward scan;
// once on the whole text and once fed in pieces cut at places the fuzzer picks.
#include "output/generation.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string reference_pass(std::string_view text, std::string_view placeholder,
                           std::string_view value) {
    std::string result;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(placeholder, from)) != std::string_view::npos;
         from = at + placeholder.size()) {
        result.append(text.substr(from, at - from)).append(value);
    }
    return result.append(text.substr(from));
}

class Collect : public kelpa::ByteSink {
public:
    void write(std::string_view bytes) override { text += bytes; }
    std::string text;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // Short values from a small alphabet meet the placeholders' own letters often.
    const std::string nick = input.ConsumeRandomLengthString(24);
    const std::string language = input.ConsumeRandomLengthString(24);
    const std::string address = input.ConsumeRandomLengthString(24);
    std::vector<std::size_t> cuts(input.ConsumeIntegralInRange<std::size_t>(0, 8));
    for (std::size_t& cut : cuts) {
        cut = input.ConsumeIntegralInRange<std::size_t>(0, 64);
    }
    const std::string text = input.ConsumeRemainingBytesAsString();

    std::string expected = reference_pass(text, "KELPA_NICK", nick);
    expected = reference_pass(expected, "KELPA_LANG", language);
    expected = reference_pass(expected, "KELPA_IP", address);

    if (kelpa::fill_template(text, nick, language, address) != expected) {
        std::abort();
    }

    Collect pieces;
    kelpa::TemplateFiller filler{nick, language, address, pieces};
    std::string_view rest = text;
    for (const std::size_t cut : cuts) {
        const std::size_t n = std::min(cut, rest.size());
        filler.write(rest.substr(0, n));
        rest.remove_prefix(n);
    }
    filler.write(rest);
    filler.finish();
    if (pieces.text != expected) {
        std::abort();
    }
    return 0;
}
