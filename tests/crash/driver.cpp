// One generation without the window, for the crash-point test: fills TEMPLATE into OUTPUT
// with fixed values. Exit status 0 when it was written, 2 with the cause on standard error
// when not.
// Usage: crash_driver TEMPLATE OUTPUT
#include "generation/failure_text.h"
#include "generation/generation.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: crash_driver TEMPLATE OUTPUT\n", stderr);
        return 64;
    }
    const kelpa::GenerationInputs inputs{"Nick", true, "10.0.0.1"};
    const auto failure =
        kelpa::try_generate(inputs, kelpa::GenerationSettings{argv[1], argv[2], "lang.xml"});
    if (failure) {
        std::fprintf(stderr, "%s\n", kelpa::describe(*failure).c_str());
        return 2;
    }
    return 0;
}
