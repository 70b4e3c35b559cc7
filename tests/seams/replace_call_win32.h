// The replacement call of a test program, which a test may swap to make that step fail each
// way the system can, or to look at the new file just before it takes the output's place.
#pragma once

#include <windows.h>

namespace kelpa {

using ReplaceCall = BOOL (*)(const wchar_t* replaced, const wchar_t* replacement,
                             const wchar_t* backup);

// Returns the call in use before; the first is the program's own.
ReplaceCall set_replace_call(ReplaceCall call);

} // namespace kelpa
