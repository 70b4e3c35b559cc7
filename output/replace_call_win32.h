// The call that puts a new file in the output's place and keeps the old one under a backup
// name: ReplaceFileW, unless a test has put in another to make this step fail each way the
// system can, or to look at the new file just before it takes the output's place.
#pragma once

#include <windows.h>

namespace kelpa {

using ReplaceCall = BOOL (*)(const wchar_t* replaced, const wchar_t* replacement,
                             const wchar_t* backup);

// Returns the call in use before.
ReplaceCall set_replace_call(ReplaceCall call);

} // namespace kelpa
