/*
 * Routes replace_output() through a pointer that starts at ReplaceFileW and that tests can swap.
 */
#include "tests/seams/replace_call_win32.h"

#include "output/replace_call_win32.h"

#include <utility>

namespace kelpa {

namespace {

BOOL program_replace(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
    // Attributes or access lists that cannot be merged do not fail the replacement.
    return ReplaceFileW(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr);
}

ReplaceCall current = program_replace;

} // namespace

ReplaceCall set_replace_call(ReplaceCall call) {
    // Keep the returned call to restore it afterwards.
    return std::exchange(current, call);
}

BOOL replace_output(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
    return current(replaced, replacement, backup);
}

} // namespace kelpa
