/*
 * Swaps files through ReplaceFileW, tolerating failure to merge the old file's attributes or ACLs.
 */
#include "output/replace_call_win32.h"

namespace kelpa {

BOOL replace_output(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
    return ReplaceFileW(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr);
}

} // namespace kelpa
