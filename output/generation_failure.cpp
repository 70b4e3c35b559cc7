/*
 * Turns a GenerationFailure into words: one English line from describe(), or Russian text from
 * explain(). Both look up the wording of the step, add the path, and finish with the cause that
 * cause_of() picks. A template whose declared encoding cannot be written takes a shorter way
 * through both, with the encoding's name in place of path and cause. Nothing here keeps state; the
 * system's error is read from the failure, so later system calls cannot change what is told.
 */
#include "output/generation_failure.h"

namespace kelpa {

namespace {

// Each phrase has to read on after "cannot ", which describe() puts before it, so it starts with a
// bare verb and has no full stop. The pointers are to string literals and stay valid.
const char* action_of(GenerationStep step) {
    switch (step) {
    case GenerationStep::read_settings:
        return "read the settings";
    case GenerationStep::open_template:
        return "open the template";
    case GenerationStep::read_template:
        return "read the template";
    case GenerationStep::same_file:
        return "write the output over its own template";
    case GenerationStep::create_temporary:
        return "create a temporary file";
    case GenerationStep::write:
        return "write the new text";
    case GenerationStep::flush:
        return "flush the new text to the disk";
    case GenerationStep::replace:
        return "replace the output";
    case GenerationStep::restore:
        return "put the old output back";
    case GenerationStep::output_in_use:
        return "lock the output, which another run of the program is writing";
    case GenerationStep::keep_old:
        return "keep a copy of the old output";
    case GenerationStep::read_copy:
        return "read while copying";
    case GenerationStep::roll_back:
        return "roll back an interrupted rewrite of the output from its journal";
    case GenerationStep::make_folder:
        return "make the output's folder";
    case GenerationStep::untrusted_journal:
        return "trust a journal that another user may have written";
    case GenerationStep::state_folder:
        return "make a folder of the user's own for the program's state";
    case GenerationStep::make_lock:
        return "make the output's lock file";
    // Listed though describe() words this step itself and never asks for it here: with no default
    // label, a compiler that warns of unhandled enumerators can point out a step added without a
    // phrase.
    case GenerationStep::unwritable_encoding:
        break;
    }
    return "generate the output";
}

// The same steps as the File Error box tells them, in the dialog's language.
const char* action_in_russian(GenerationStep step) {
    // Unlike the English phrases, these are whole clauses that explain() uses with nothing before
    // them.
    switch (step) {
    case GenerationStep::read_settings:
        return "не удалось прочитать настройки программы";
    case GenerationStep::open_template:
        return "не удалось открыть шаблон";
    case GenerationStep::read_template:
        return "не удалось прочитать шаблон";
    case GenerationStep::same_file:
        return "не удалось записать файл настроек поверх его же шаблона";
    case GenerationStep::create_temporary:
        return "не удалось создать временный файл";
    case GenerationStep::write:
        return "не удалось записать новый текст";
    case GenerationStep::flush:
        return "не удалось сохранить новый текст на диске";
    case GenerationStep::replace:
        return "не удалось заменить файл настроек";
    case GenerationStep::restore:
        return "не удалось вернуть прежний файл настроек";
    case GenerationStep::output_in_use:
        return "не удалось заблокировать файл настроек: его записывает другой запуск программы";
    case GenerationStep::keep_old:
        return "не удалось сохранить копию прежнего файла настроек";
    case GenerationStep::read_copy:
        return "не удалось прочитать файл при копировании";
    case GenerationStep::roll_back:
        return "не удалось вернуть файл настроек после прерванной перезаписи";
    case GenerationStep::make_folder:
        return "не удалось создать папку для файла настроек";
    case GenerationStep::untrusted_journal:
        return "не удалось довериться журналу, который мог записать другой пользователь";
    case GenerationStep::state_folder:
        return "не удалось создать собственную папку пользователя для состояния программы";
    case GenerationStep::make_lock:
        return "не удалось создать файл блокировки файла настроек";
    case GenerationStep::unwritable_encoding:
        return "шаблон объявляет кодировку, в которой программа не умеет писать";
    }
    return "не удалось записать файл настроек";
}

// The failure's cause in English and in Russian.
struct Cause {
    std::string english;
    std::string russian;
};
// Both languages are filled in at once, and each caller takes one. The system's error code counts
// only when the cause is `system`; the other causes ignore it.
Cause cause_of(const GenerationFailure& failure) {
    switch (failure.cause) {
    case FailureCause::system:
        break;
    case FailureCause::not_a_file:
        return {"not a regular file", "это не обычный файл"};
    case FailureCause::device_name:
        return {"the name of a device, not of a file", "это имя устройства, а не файла"};
    case FailureCause::unicode_text:
        // The one cause that needs `encoding` set: left empty, the sentence would have a gap where
        // the name belongs.
        return {"the template is " + failure.encoding +
                    " text; save it as UTF-8 or in the system's code page",
                "шаблон — текст в " + failure.encoding +
                    "; сохраните его в UTF-8 или в кодировке системы"};
    }
    return {system_message_in_english(failure.system_error), system_message(failure.system_error)};
}

} // namespace

// For example, step open_template with path "a.xml" and cause not_a_file gives "cannot open the
// template: a.xml: not a regular file".
std::string describe(const GenerationFailure& failure) {
    if (failure.step == GenerationStep::unwritable_encoding) {
        return "the template declares an encoding this program cannot write: " + failure.encoding;
    }
    // An empty path shows as '', the way Linux tools show one.
    const std::string path = failure.path.empty() ? "''" : failure.path;
    return std::string("cannot ") + action_of(failure.step) + ": " + path + ": " +
           cause_of(failure).english;
}

// Up to three parts on lines of their own: step, path, cause.
std::string explain(const GenerationFailure& failure) {
    std::string text = action_in_russian(failure.step);
    // Tested after the lookup, not before as in describe(), because the Russian table does hold
    // this step's sentence, and only the encoding's name is added to it.
    if (failure.step == GenerationStep::unwritable_encoding) {
        return text + ": " + failure.encoding;
    }
    text += '\n';
    // An empty path gets a placeholder instead of going through full_failure_path(), so the second
    // line is never blank for want of a path.
    text += failure.path.empty() ? "(путь не задан)" : full_failure_path(failure.path);
    return text + '\n' + cause_of(failure).russian;
}

} // namespace kelpa
