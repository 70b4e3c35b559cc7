// The call that puts a new file in the output's place and keeps the old one under a backup
// name: ReplaceFileW. It is alone in its own file, so that a test program may link another in
// its place to make this step fail each way the system can.
#pragma once

#include <windows.h>

namespace kelpa {

BOOL replace_output(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup);

} // namespace kelpa
