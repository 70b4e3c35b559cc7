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

// Where a stream of bytes goes, piece by piece.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(std::string_view bytes) = 0;
    // No more bytes follow.
    virtual void finish() {}
};

// One placeholder pass over a stream: every occurrence of `placeholder` in the bytes written
// to it reaches `next` as `value`; inserted text is not searched again. Pieces may split an
// occurrence anywhere: at most the placeholder's length less one byte waits for the next piece.
// The rest goes on at once, as views of the input and of the value, without copying.
class PlaceholderPass : public ByteSink {
public:
    PlaceholderPass(std::string_view placeholder, std::string_view value, ByteSink& next);
    void write(std::string_view bytes) override;
    void finish() override;

private:
    // Hands on `text` with its occurrences replaced, except a tail that may begin one.
    void scan(std::string_view text);
    void emit(std::string_view bytes);

    std::string placeholder_;
    std::string value_;
    ByteSink& next_;
    std::string carry_; // a proper prefix of the placeholder, held back from the last piece
};

// The three passes chained in their order in front of `out`.
class TemplateFiller : public ByteSink {
public:
    TemplateFiller(std::string_view nick, std::string_view language, std::string_view address,
                   ByteSink& out);
    void write(std::string_view bytes) override { nick_pass_.write(bytes); }
    void finish() override { nick_pass_.finish(); }

private:
    PlaceholderPass address_pass_;
    PlaceholderPass language_pass_;
    PlaceholderPass nick_pass_;
};

} // namespace kelpa
