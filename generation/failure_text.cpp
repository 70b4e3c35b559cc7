#include "generation/failure_text.h"

#include <iterator>

namespace kelpa {

namespace {

// Each step as standard error tells it, after "cannot ", and as the File Error box tells it, in
// the dialog's language.
struct StepWords {
    GenerationStep step;
    const char* english;
    const char* russian;
};
constexpr StepWords step_words[] = {
    {GenerationStep::read_settings, "read the settings",
     "не удалось прочитать настройки программы"},
    {GenerationStep::open_template, "open the template", "не удалось открыть шаблон"},
    {GenerationStep::read_template, "read the template", "не удалось прочитать шаблон"},
    {GenerationStep::same_file, "write the output over its own template",
     "не удалось записать файл настроек поверх его же шаблона"},
    {GenerationStep::create_temporary, "create a temporary file",
     "не удалось создать временный файл"},
    {GenerationStep::write, "write the new text", "не удалось записать новый текст"},
    {GenerationStep::flush, "flush the new text to the disk",
     "не удалось сохранить новый текст на диске"},
    {GenerationStep::replace, "replace the output", "не удалось заменить файл настроек"},
    {GenerationStep::restore, "put the old output back",
     "не удалось вернуть прежний файл настроек"},
    {GenerationStep::output_in_use, "lock the output, which another run of the program is writing",
     "не удалось заблокировать файл настроек: его записывает другой запуск программы"},
    {GenerationStep::keep_old, "keep a copy of the old output",
     "не удалось сохранить копию прежнего файла настроек"},
    {GenerationStep::read_copy, "read while copying", "не удалось прочитать файл при копировании"},
    {GenerationStep::roll_back, "roll back an interrupted rewrite of the output from its journal",
     "не удалось вернуть файл настроек после прерванной перезаписи"},
    {GenerationStep::make_folder, "make the output's folder",
     "не удалось создать папку для файла настроек"},
    {GenerationStep::untrusted_journal, "trust a journal that another user may have written",
     "не удалось довериться журналу, который мог записать другой пользователь"},
    {GenerationStep::state_folder, "make a folder of the user's own for the program's state",
     "не удалось создать собственную папку пользователя для состояния программы"},
    {GenerationStep::make_lock, "make the output's lock file",
     "не удалось создать файл блокировки файла настроек"},
    {GenerationStep::unwritable_encoding, "generate the output",
     "шаблон объявляет кодировку, в которой программа не умеет писать"},
};

// One row for every step, in the order of the steps.
static_assert([] {
    for (std::size_t i = 0; i < std::size(step_words); ++i) {
        if (static_cast<std::size_t>(step_words[i].step) != i) {
            return false;
        }
    }
    return std::size(step_words) ==
           static_cast<std::size_t>(GenerationStep::unwritable_encoding) + 1;
}());

const StepWords& words_of(GenerationStep step) {
    return step_words[static_cast<std::size_t>(step)];
}

// The failure's cause in English and in Russian.
struct Cause {
    std::string english;
    std::string russian;
};
Cause cause_of(const GenerationFailure& failure) {
    switch (failure.cause) {
    case FailureCause::system:
        break;
    case FailureCause::not_a_file:
        return {"not a regular file", "это не обычный файл"};
    case FailureCause::device_name:
        return {"the name of a device, not of a file", "это имя устройства, а не файла"};
    case FailureCause::unicode_text:
        return {"the template is " + failure.encoding +
                    " text; save it as UTF-8 or in the system's code page",
                "шаблон — текст в " + failure.encoding +
                    "; сохраните его в UTF-8 или в кодировке системы"};
    }
    return {system_message_in_english(failure.system_error), system_message(failure.system_error)};
}

} // namespace

std::string describe(const GenerationFailure& failure) {
    if (failure.step == GenerationStep::unwritable_encoding) {
        return "the template declares an encoding this program cannot write: " + failure.encoding;
    }
    // An empty path shows as '', the way Linux tools show one.
    const std::string path = failure.path.empty() ? "''" : failure.path;
    return std::string("cannot ") + words_of(failure.step).english + ": " + path + ": " +
           cause_of(failure).english;
}

std::string explain(const GenerationFailure& failure) {
    std::string text = words_of(failure.step).russian;
    if (failure.step == GenerationStep::unwritable_encoding) {
        return text + ": " + failure.encoding;
    }
    text += '\n';
    text += failure.path.empty() ? "(путь не задан)" : full_failure_path(failure.path);
    return text + '\n' + cause_of(failure).russian;
}

} // namespace kelpa
