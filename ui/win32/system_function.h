// A function of a system library that older systems lack: looked up when first needed.
#pragma once

#include <windows.h>

namespace kelpa::ui::win32 {

// The function `name` of the loaded library `module` as a `Function` pointer; nullptr where
// the system has none.
template <class Function> Function system_function(const wchar_t* module, const char* name) {
    HMODULE library = GetModuleHandleW(module);
    if (library == nullptr) {
        return nullptr;
    }
    // Through void (*)(), the one pointer type any function pointer may be cast from and to.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

} // namespace kelpa::ui::win32
