// What the process needs before anything else runs.
#pragma once

namespace kelpa {

// Linux: standard input, output and error that are closed at start are opened on /dev/null,
// so that no later file (the display's connection, for one) takes their numbers, and SIGPIPE
// is ignored, so that a line on a standard error nobody reads can never end the program.
// Windows: nothing to do.
void prepare_process();

} // namespace kelpa
