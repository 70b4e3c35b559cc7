// The placeholder filling against the plainest reference, pass after pass: the filler fed in
// pieces cut at places the fuzzer picks, and the generation's filling of the text as a
// template, which ends at its first NUL byte, read whole and in reads cut at those places;
// with values as an XML output takes them or verbatim, as the fuzzer picks.
#include "generation/fill_bound.h"
#include "generation/generation.h"
#include "generation/template_filler.h"
#include "tests/output/fill_template.h"
#include "tests/output/reference_fill.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string reference_escape(std::string_view value) {
    std::string result;
    for (const char c : value) {
        switch (c) {
        case '&':
            result += "&amp;";
            break;
        case '<':
            result += "&lt;";
            break;
        case '>':
            result += "&gt;";
            break;
        case '"':
            result += "&quot;";
            break;
        case '\'':
            result += "&apos;";
            break;
        default:
            result += c;
        }
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // Short values from a small alphabet meet the placeholders' own letters often.
    const kelpa::GenerationInputs inputs{input.ConsumeRandomLengthString(24), true,
                                         input.ConsumeRandomLengthString(24)};
    const std::string language = input.ConsumeRandomLengthString(24);
    const bool xml = input.ConsumeBool();
    std::vector<std::size_t> cuts(input.ConsumeIntegralInRange<std::size_t>(0, 8));
    for (std::size_t& cut : cuts) {
        cut = input.ConsumeIntegralInRange<std::size_t>(0, 64);
    }
    const std::string text = input.ConsumeRemainingBytesAsString();

    const auto value = [xml](std::string_view v) {
        return xml ? reference_escape(v) : std::string(v);
    };
    const std::string nick = value(inputs.nick);
    const std::string language_value = value(language);
    const std::string address = value(inputs.address);
    const std::string expected = kelpa::test::reference_fill(text, {nick, language_value, address});
    const std::string expected_to_nul = kelpa::test::reference_fill(
        text.substr(0, text.find('\0')), {nick, language_value, address});

    const kelpa::FillValues values =
        kelpa::values_for_output(inputs, language, xml ? "o.XmL" : "o.txt");
    const kelpa::PlaceholderValues fill_values{values.nick, values.language, values.address};
    if (kelpa::fill_template(text, fill_values) != expected_to_nul) {
        std::abort();
    }

    // Reads of the cuts' sizes, then one of the rest; a read of none would end the template.
    std::size_t reads = 0;
    std::string_view unread = text;
    const auto read = [&](char* into, std::size_t size) {
        const std::size_t wanted =
            reads < cuts.size() ? std::max<std::size_t>(1, cuts[reads++]) : unread.size();
        const std::size_t count = unread.copy(into, std::min(size, wanted));
        unread.remove_prefix(count);
        return count;
    };
    std::string read_filled;
    // Small pieces, so that a template of a few KiB spans many.
    kelpa::fill_in_pieces(fill_values, 64, read,
                          [&](std::string_view filled) { read_filled += filled; });
    if (read_filled != expected_to_nul) {
        std::abort();
    }

    // Pieces as a reader hands them over: what the filler leaves goes again in front.
    kelpa::TemplateFiller filler{values.nick, values.language, values.address};
    std::string pieces;
    std::string waiting;
    std::string_view rest = text;
    for (const std::size_t cut : cuts) {
        const std::size_t n = std::min(cut, rest.size());
        waiting += rest.substr(0, n);
        rest.remove_prefix(n);
        waiting.erase(0, filler.fill(waiting, false, pieces));
        if (waiting.size() > kelpa::longest_tail) {
            std::abort();
        }
    }
    waiting += rest;
    filler.fill(waiting, true, pieces);
    if (pieces != expected) {
        std::abort();
    }
    return 0;
}
