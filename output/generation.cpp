#include "output/generation.h"

#include "output/files.h"
#include "output/fill_bound.h"
#include "output/template_filler.h"
#include "output/xml_text.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace kelpa {

namespace {

// Template bytes read at a time at most: large enough to keep system calls few, small enough
// to stay in the processor's cache. Values that grow the text make the pieces smaller.
constexpr std::size_t block_size = std::size_t{256} << 10;

void fill_and_write(const GenerationInputs& inputs, const GenerationSettings& settings) {
    OutputFile output{settings.output_path};
    TemplateFile source{settings.template_path, settings.output_path};
    output.prepare();
    // Escaped for XML or not by the name of the file really written, not by its spelling.
    const FillValues values = values_for_output(inputs, settings.language, output.name());
    TemplateFiller filler{values.nick, values.language, values.address};

    const std::size_t piece_size =
        template_piece_size(values.nick, values.language, values.address, block_size);
    const auto buffer = std::make_unique<char[]>(longest_tail + piece_size);
    std::string filled;
    filled.reserve(std::min(2 * filled_text_bound, 2 * block_size));
    std::size_t tail = 0; // bytes handed back by the filler, at the buffer's start
    for (bool last = false; !last;) {
        const std::size_t got = source.read(buffer.get() + tail, piece_size);
        std::string_view piece{buffer.get(), tail + got};
        // The template's text ends at its first NUL byte.
        const std::size_t nul = piece.find('\0', tail);
        last = got == 0 || nul != std::string_view::npos;
        piece = piece.substr(0, nul);
        const std::size_t used = filler.fill(piece, last, filled);
        if (last || filled.size() >= std::min(filled_text_bound, block_size)) {
            output.write(filled);
            filled.clear();
        }
        tail = piece.size() - used;
        std::memmove(buffer.get(), buffer.get() + used, tail);
    }
    output.commit();
}

} // namespace

FillValues values_for_output(const GenerationInputs& inputs, std::string_view language,
                             std::string_view output_name) {
    if (!is_xml_name(output_name)) {
        return {inputs.nick, std::string(language), inputs.address};
    }
    return {xml_escaped(inputs.nick), xml_escaped(language), xml_escaped(inputs.address)};
}

std::optional<GenerationFailure> try_generate(const GenerationInputs& inputs,
                                              const GenerationSettings& settings) {
    try {
        fill_and_write(inputs, settings);
        return std::nullopt;
    } catch (const GenerationFailure& failure) {
        return failure;
    } catch (const std::bad_alloc&) {
        // The files' destructors have already removed every temporary file.
        return GenerationFailure{GenerationStep::write, settings.output_path,
                                 out_of_memory_error()};
    } catch (const std::length_error&) {
        // A filled text longer than a string can hold: memory by another name.
        return GenerationFailure{GenerationStep::write, settings.output_path,
                                 out_of_memory_error()};
    }
}

std::optional<GenerationFailure> try_generate(const GenerationInputs& inputs,
                                              const std::string& settings_file) {
    GenerationSettings settings;
    try {
        settings = read_generation_settings(settings_file, inputs.language_wanted);
    } catch (const std::bad_alloc&) {
        return GenerationFailure{GenerationStep::read_settings, settings_file,
                                 out_of_memory_error()};
    }
    return try_generate(inputs, settings);
}

bool generate(const GenerationInputs& inputs, const std::string& settings_file) {
    return !try_generate(inputs, settings_file);
}

} // namespace kelpa
