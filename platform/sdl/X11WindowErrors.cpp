#include "platform/sdl/X11WindowErrors.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstring>

namespace velmora {

namespace {

using TErrorHandler = int (*)(Display*, XErrorEvent*);
using TSetErrorHandler = TErrorHandler (*)(TErrorHandler);

TErrorHandler previousHandler = nullptr;

int onError(Display* display, XErrorEvent* error) {
    // BadWindow: the window a request named no longer exists, which only a race with its owner can cause.
    if (error->error_code == BadWindow) {
        return 0;
    }
    return previousHandler != nullptr ? previousHandler(display, error) : 0;
}

}  // namespace

void tolerateGoneWindows() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "x11") != 0) {
        return;
    }
    // SDL loads Xlib itself: take the library it loaded rather than linking another copy of the name.
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (xlib == nullptr) {
        return;
    }
    auto setErrorHandler = reinterpret_cast<TSetErrorHandler>(dlsym(xlib, "XSetErrorHandler"));
    if (setErrorHandler != nullptr) {
        TErrorHandler previous = setErrorHandler(onError);
        if (previous != onError) {
            previousHandler = previous;
        }
    }
    dlclose(xlib);
}

}  // namespace velmora
