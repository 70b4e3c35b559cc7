// The call that puts a new file in the output's place and keeps the old one under a backup
// name: ReplaceFileA, unless a test has put in another to make this step fail each way the
// system can.
#pragma once

#include <windows.h>

namespace kelpa {

using ReplaceCall = BOOL (*)(const char* replaced, const char* replacement, const char* backup);

// Returns the call in use before.
ReplaceCall set_replace_call(ReplaceCall call);

} // namespace kelpa
