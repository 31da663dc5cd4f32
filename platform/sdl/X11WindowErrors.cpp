#include "platform/sdl/X11WindowErrors.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace velmora {

namespace {

using TErrorHandler = int (*)(Display*, XErrorEvent*);
using TSetErrorHandler = TErrorHandler (*)(TErrorHandler);

TErrorHandler previousHandler = nullptr;
// Whether a BadWindow was told this run.
std::atomic<bool> goneWindowTold{false};

int onError(Display* display, XErrorEvent* error) {
    // BadWindow: the window a request named no longer exists, which only a race with its owner can cause.
    // The first one is told, so that a real fault that shows as many of them stays visible.
    if (error->error_code == BadWindow) {
        if (!goneWindowTold.exchange(true)) {
            std::fprintf(stderr,
                         "velmora: an X request (code %d) named a window that no longer exists (0x%lx); "
                         "let pass, as are the later ones\n",
                         static_cast<int>(error->request_code),
                         static_cast<unsigned long>(error->resourceid));
            std::fflush(stderr);
        }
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
