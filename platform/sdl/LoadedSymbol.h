#pragma once

#include <dlfcn.h>

namespace velmora {

// A symbol of a library that SDL's driver has already loaded (Xlib, the XCB library under it), rather than
// another copy of the name; null when the library is not loaded or has no such symbol.
template <typename T>
T loadedSymbol(const char* library, const char* name) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return nullptr;
    }
    auto symbol = reinterpret_cast<T>(dlsym(handle, name));
    dlclose(handle);
    return symbol;
}

}  // namespace velmora
