#include "generation/generation.h"

#include "generation/failure_text.h"
#include "generation/fill_bound.h"
#include "output/files.h"
#include "text/narrow_text.h"
#include "text/xml_text.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kelpa {

namespace {

// The Unicode form a byte-order mark at the text's start gives, for one of 16 or 32 bits; null
// for 8-bit text (a UTF-8 mark included). Such a text, read byte by byte, would end at its first
// NUL and replace the output with a few bytes.
const char* unicode_form(std::string_view head) {
    if (head.starts_with(std::string_view{"\xFF\xFE\0\0", 4}) ||
        head.starts_with(std::string_view{"\0\0\xFE\xFF", 4})) {
        return "UTF-32";
    }
    if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
        return "UTF-16";
    }
    return nullptr;
}

void fill_and_write(const GenerationInputs& inputs, const GenerationSettings& settings) {
    // Locked before anything else can fail, and an interrupted rewrite in place rolled back
    // from its journal.
    OutputFile output{settings.output_path};
    TemplateFile source{settings.template_path, settings.output_path};
    output.prepare();
    // The template's start, read first: an XML declaration there says what the values become.
    std::string head(declaration_limit, '\0');
    std::size_t head_size = 0;
    while (head_size < head.size()) {
        const std::size_t got = source.read(head.data() + head_size, head.size() - head_size);
        if (got == 0) {
            break;
        }
        head_size += got;
    }
    head.resize(head_size);
    if (const char* form = unicode_form(head)) {
        throw GenerationFailure{GenerationStep::read_template, failure_path(settings.template_path),
                                0, form, FailureCause::unicode_text};
    }
    // Escaped for XML or not by the name of the file really written, not by its spelling.
    const FillValues values = values_for_output(inputs, settings.language, output.name(),
                                                declared_encoding(head.substr(0, head.find('\0'))));
    // The template's bytes from its start again: those already read, then the file's.
    std::size_t head_given = 0;
    const auto read_template = [&](char* into, std::size_t size) {
        if (head_given == head.size()) {
            return source.read(into, size);
        }
        const std::size_t count = std::min(size, head.size() - head_given);
        std::memcpy(into, head.data() + head_given, count);
        head_given += count;
        return count;
    };

    fill_in_pieces({values.nick, values.language, values.address}, template_block_size,
                   read_template, [&](std::string_view filled) { output.write(filled); });
    output.commit();
}

} // namespace

FillValues values_for_output(const GenerationInputs& inputs, std::string_view language,
                             std::string_view output_name,
                             const std::optional<std::string>& encoding) {
    if (!is_xml_name(output_name)) {
        return {to_narrow(inputs.nick), std::string(language), to_narrow(inputs.address)};
    }
    const auto in_system_set = [&] {
        return FillValues{xml_escaped(to_narrow(inputs.nick)), xml_escaped(language),
                          xml_escaped(to_narrow(inputs.address))};
    };
    if (!encoding) {
        return in_system_set();
    }
    std::optional<std::string> nick = to_encoding(*encoding, xml_escaped(inputs.nick));
    if (!nick) {
        const auto is_ascii = [](std::string_view text) {
            return std::ranges::all_of(text, [](char c) { return (c & 0x80) == 0; });
        };
        if (is_ascii(inputs.nick) && is_ascii(language) && is_ascii(inputs.address)) {
            return in_system_set();
        }
        GenerationFailure failure{GenerationStep::unwritable_encoding, {}};
        failure.encoding = *encoding;
        throw failure;
    }
    return {std::move(*nick), *to_encoding(*encoding, xml_escaped(from_narrow(language))),
            *to_encoding(*encoding, xml_escaped(inputs.address))};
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
        return GenerationFailure{GenerationStep::write, failure_path(settings.output_path),
                                 out_of_memory_error()};
    } catch (const std::length_error&) {
        // A filled text longer than a string can hold: memory by another name.
        return GenerationFailure{GenerationStep::write, failure_path(settings.output_path),
                                 out_of_memory_error()};
    }
}

std::optional<GenerationFailure> try_generate(const GenerationInputs& inputs,
                                              const SettingsFiles& settings_files) {
    GenerationSettings settings;
    try {
        settings = read_generation_settings(settings_files, inputs.language_wanted);
    } catch (const std::bad_alloc&) {
        return GenerationFailure{GenerationStep::read_settings,
                                 settings_files.empty() ? "" : settings_files.back(),
                                 out_of_memory_error()};
    }
    return try_generate(inputs, settings);
}

std::optional<GenerationFailure> try_generate(const GenerationInputs& inputs,
                                              const std::string& settings_file) {
    return try_generate(inputs, SettingsFiles{settings_file});
}

} // namespace kelpa
