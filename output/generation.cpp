#include "output/generation.h"

#include "output/files.h"
#include "output/settings.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kelpa {

PlaceholderPass::PlaceholderPass(std::string_view placeholder, std::string_view value,
                                 ByteSink& next)
    : placeholder_(placeholder), value_(value), next_(next) {}

void PlaceholderPass::write(std::string_view bytes) {
    output_.clear();
    // An occurrence may have begun in the held-back tail: try each start in it in turn.
    while (!carry_.empty() && !bytes.empty()) {
        const std::string_view rest = std::string_view{placeholder_}.substr(carry_.size());
        const std::size_t n = std::min(rest.size(), bytes.size());
        if (bytes.substr(0, n) == rest.substr(0, n)) {
            if (n == rest.size()) {
                output_ += value_;
                bytes.remove_prefix(n);
                carry_.clear();
            } else {
                carry_ += bytes; // still only a beginning
                bytes = {};
            }
            break;
        }
        // No occurrence starts at the tail's first byte: pass it on, keep what may still be one.
        do {
            output_ += carry_.front();
            carry_.erase(0, 1);
        } while (!carry_.empty() && !std::string_view{placeholder_}.starts_with(carry_));
    }
    if (!bytes.empty()) {
        scan(bytes);
    }
    if (!output_.empty()) {
        next_.write(output_);
    }
}

void PlaceholderPass::scan(std::string_view text) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t found = text.find(placeholder_, from);
        if (found == std::string_view::npos) {
            break;
        }
        output_.append(text, from, found - from);
        output_ += value_;
        from = found + placeholder_.size();
    }
    // Hold back the longest tail that is a proper beginning of the placeholder.
    const std::string_view rest = text.substr(from);
    std::size_t keep = std::min(rest.size(), placeholder_.size() - 1);
    while (keep > 0 &&
           !std::string_view{placeholder_}.starts_with(rest.substr(rest.size() - keep))) {
        --keep;
    }
    output_.append(rest.substr(0, rest.size() - keep));
    carry_.assign(rest.substr(rest.size() - keep));
}

void PlaceholderPass::finish() {
    if (!carry_.empty()) {
        next_.write(carry_);
        carry_.clear();
    }
    next_.finish();
}

TemplateFiller::TemplateFiller(std::string_view nick, std::string_view language,
                               std::string_view address, ByteSink& out)
    : address_pass_("KELPA_IP", address, out),
      language_pass_("KELPA_LANG", language, address_pass_),
      nick_pass_("KELPA_NICK", nick, language_pass_) {}

namespace {

class StringSink : public ByteSink {
public:
    explicit StringSink(std::string& text) : text_(text) {}
    void write(std::string_view bytes) override { text_ += bytes; }

private:
    std::string& text_;
};

struct WriteFailed {};

class OutputSink : public ByteSink {
public:
    explicit OutputSink(OutputFile& file) : file_(file) {}
    void write(std::string_view bytes) override {
        if (!file_.write(bytes)) {
            throw WriteFailed{};
        }
    }

private:
    OutputFile& file_;
};

// Large pieces keep the number of system calls low; memory stays at a few of them.
constexpr std::size_t chunk_size = std::size_t{1} << 20;

const char* const default_template = ".\\DCPlusPlus.tml";
const char* const default_output = ".\\DCPlusPlus.xml";
const char* const default_language = ".\\russian.xml";

bool generate_unguarded(const GenerationInputs& inputs, const std::string& settings_file) {
    const std::string template_path =
        native_path(read_setting(settings_file, "Main", "ifile", default_template));
    const std::string output_path =
        native_path(read_setting(settings_file, "Main", "ofile", default_output));
    const std::string language =
        inputs.language_wanted ? read_setting(settings_file, "Main", "langfile", default_language)
                               : std::string{};

    TemplateFile source{template_path};
    if (!source.is_open() || source.is_same_file(output_path)) {
        return false;
    }
    OutputFile output{output_path};
    if (!output.is_open()) {
        return false;
    }
    OutputSink sink{output};
    TemplateFiller filler{inputs.nick, language, inputs.address, sink};
    const auto buffer = std::make_unique<char[]>(chunk_size);
    for (;;) {
        const std::ptrdiff_t got = source.read(buffer.get(), chunk_size);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        // The template's text ends at its first NUL byte.
        const std::string_view piece{buffer.get(), static_cast<std::size_t>(got)};
        const std::size_t nul = piece.find('\0');
        filler.write(piece.substr(0, nul));
        if (nul != std::string_view::npos) {
            break;
        }
    }
    filler.finish();
    return output.commit();
}

} // namespace

std::string fill_template(std::string_view text, std::string_view nick, std::string_view language,
                          std::string_view address) {
    std::string result;
    result.reserve(text.size());
    StringSink sink{result};
    TemplateFiller filler{nick, language, address, sink};
    filler.write(text);
    filler.finish();
    return result;
}

bool generate(const GenerationInputs& inputs, const std::string& settings_file) {
    try {
        return generate_unguarded(inputs, settings_file);
    } catch (...) {
        // A failed write, or memory running out: the output file's destructor has already
        // removed the temporary file.
        return false;
    }
}

} // namespace kelpa
