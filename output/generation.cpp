#include "output/generation.h"

#include "output/files.h"
#include "output/settings.h"
#include "output/xml_text.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kelpa {

PlaceholderPass::PlaceholderPass(std::string_view placeholder, std::string_view value,
                                 ByteSink& next)
    : placeholder_(placeholder), value_(value), next_(next) {}

void PlaceholderPass::write(std::string_view bytes) {
    // An occurrence may have begun in the held-back tail: try each start in it in turn.
    std::string passed; // tail bytes that turned out to start no occurrence
    while (!carry_.empty() && !bytes.empty()) {
        const std::string_view rest = std::string_view{placeholder_}.substr(carry_.size());
        const std::size_t n = std::min(rest.size(), bytes.size());
        if (bytes.substr(0, n) != rest.substr(0, n)) {
            do {
                passed += carry_.front();
                carry_.erase(0, 1);
            } while (!carry_.empty() && !std::string_view{placeholder_}.starts_with(carry_));
            continue;
        }
        emit(passed);
        passed.clear();
        if (n == rest.size()) {
            emit(value_);
            carry_.clear();
        } else {
            carry_ += bytes.substr(0, n); // still only a beginning
        }
        bytes.remove_prefix(n);
        break;
    }
    emit(passed);
    if (!bytes.empty()) {
        scan(bytes);
    }
}

void PlaceholderPass::scan(std::string_view text) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t found = text.find(placeholder_, from);
        if (found == std::string_view::npos) {
            break;
        }
        emit(text.substr(from, found - from));
        emit(value_);
        from = found + placeholder_.size();
    }
    // Hold back the longest tail that is a proper beginning of the placeholder.
    const std::string_view rest = text.substr(from);
    std::size_t keep = std::min(rest.size(), placeholder_.size() - 1);
    while (keep > 0 &&
           !std::string_view{placeholder_}.starts_with(rest.substr(rest.size() - keep))) {
        --keep;
    }
    emit(rest.substr(0, rest.size() - keep));
    carry_.assign(rest.substr(rest.size() - keep));
}

void PlaceholderPass::emit(std::string_view bytes) {
    if (!bytes.empty()) {
        next_.write(bytes);
    }
}

void PlaceholderPass::finish() {
    emit(carry_);
    carry_.clear();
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

// Collects the filled text in page-aligned blocks and writes whole blocks, so that every
// write but the last is aligned in memory and in the file and may bypass the page cache.
// Two blocks take turns: one fills while the disk takes the other.
class OutputSink : public ByteSink {
public:
    OutputSink(OutputFile& file, std::size_t block_size)
        : file_(file), blocks_{allocate(block_size), allocate(block_size)}, size_(block_size) {}
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;
    // The disk may still be reading a block: wait for it before the blocks go.
    ~OutputSink() override { file_.finish_write(); }

    void write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const std::size_t n = std::min(bytes.size(), size_ - used_);
            std::memcpy(blocks_[current_].get() + used_, bytes.data(), n);
            used_ += n;
            bytes.remove_prefix(n);
            if (used_ == size_) {
                send();
            }
        }
    }
    void finish() override {
        send();
        if (!file_.finish_write()) {
            throw WriteFailed{};
        }
    }

private:
    static constexpr std::size_t page = 4096;
    struct AlignedDelete {
        void operator()(char* p) const { ::operator delete[](p, std::align_val_t{page}); }
    };
    using Block = std::unique_ptr<char[], AlignedDelete>;
    static Block allocate(std::size_t size) {
        return Block(new (std::align_val_t{page}) char[size]);
    }

    void send() {
        if (!file_.start_write({blocks_[current_].get(), used_})) {
            throw WriteFailed{};
        }
        current_ ^= 1;
        used_ = 0;
    }

    OutputFile& file_;
    Block blocks_[2];
    std::size_t size_;
    std::size_t current_ = 0;
    std::size_t used_ = 0;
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
    output.expect_size(source.size());
    // The passes stay the same; only the values differ for an XML output.
    const bool xml = is_xml_name(output_path);
    const std::string nick = xml ? xml_escaped(inputs.nick) : inputs.nick;
    const std::string language_value = xml ? xml_escaped(language) : language;
    const std::string address = xml ? xml_escaped(inputs.address) : inputs.address;
    OutputSink sink{output, chunk_size};
    TemplateFiller filler{nick, language_value, address, sink};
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
