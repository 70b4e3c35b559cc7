/*
 * Builds the sentence a person reads about a failure: "cannot ", the words action_of() gives for
 * the step, the path, then the platform's system_message() for the error code. An unwritable
 * encoding gets its own sentence instead, made from the name the failure carries, and uses neither
 * the path nor the code.
 */
#include "output/generation_failure.h"

namespace kelpa {

namespace {

// The words follow "cannot ", so each is a bare verb phrase: create_temporary with path /x gives
// "cannot create a temporary file: /x: " and then the system's message.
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
    // describe() answers this step before it calls here.
    case GenerationStep::unwritable_encoding:
        break;
    }
    return "generate the output";
}

} // namespace

std::string describe(const GenerationFailure& failure) {
    if (failure.step == GenerationStep::unwritable_encoding) {
        return "the template declares an encoding this program cannot write: " + failure.encoding;
    }
    // An empty path shows as '', the way Linux tools show one.
    const std::string path = failure.path.empty() ? "''" : failure.path;
    return std::string("cannot ") + action_of(failure.step) + ": " + path + ": " +
           system_message(failure.system_error);
}

} // namespace kelpa
