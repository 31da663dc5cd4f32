#include "platform/sdl/X11WindowErrors.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/posix/QuitSignals.h"
#include "platform/sdl/LoadedSymbol.h"

namespace velmora {

namespace {

using TErrorHandler = int (*)(Display*, XErrorEvent*);
using TSetErrorHandler = TErrorHandler (*)(TErrorHandler);
using TIoErrorHandler = int (*)(Display*);
using TSetIoErrorHandler = TIoErrorHandler (*)(TIoErrorHandler);
using TIoErrorExitHandler = void (*)(Display*, void*);
using TSetIoErrorExitHandler = void (*)(Display*, TIoErrorExitHandler, void*);
using TQueryExtension = int (*)(Display*, const char*, int*, int*, int*);

// GLX's own errors for a drawable or window that no longer exists (a buffer swap into the game's window just
// after another program destroyed it), counted from the extension's first error.
constexpr int kGlxBadDrawable = 2;
constexpr int kGlxBadWindow = 12;
// The GLX extension's request code and first error on the game's display (0 before it is known).
std::atomic<int> glxRequest{0};
std::atomic<int> glxFirstError{0};

TErrorHandler previousHandler = nullptr;
// Whether a gone window was told this run.
std::atomic<bool> goneWindowTold{false};
// The display broke, or the game's window was destroyed: the game ends, and no X error may end it first.
std::atomic<bool> displayLost{false};
std::atomic<bool> windowLost{false};
// The displays whose broken connection the process outlives.
std::mutex survivingMutex;
std::set<Display*> survivingDisplays;

// Xlib's own symbols, from the library SDL loaded rather than another copy of the name.
template <typename T>
T xlibSymbol(const char* name) {
    return loadedSymbol<T>("libX11.so.6", name);
}

int onError(Display* display, XErrorEvent* error) {
    if (displayLost.load() || windowLost.load()) {
        return 0;
    }
    // BadWindow, BadDrawable: the window a request named no longer exists, which only a race with its owner
    // (or another program destroying it) can cause. The first one is told, so that a real fault that shows
    // as many of them stays visible.
    const bool glxGone = glxRequest.load() != 0 && error->request_code == glxRequest.load() &&
                         (error->error_code == glxFirstError.load() + kGlxBadDrawable ||
                          error->error_code == glxFirstError.load() + kGlxBadWindow);
    if (error->error_code == BadWindow || error->error_code == BadDrawable || glxGone) {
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

// A line on standard error without stdio: Xlib may be inside a call of any thread's.
void say(const char* text) {
    [[maybe_unused]] ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
}

int onIoError(Display* display) {
    if (!displayLost.exchange(true)) {
        say("velmora: the connection to the X display is lost; the game ends as when its window is closed\n");
    }
    bool surviving = false;
    {
        std::lock_guard<std::mutex> lock(survivingMutex);
        surviving = survivingDisplays.count(display) != 0;
    }
    // A connection of SDL's own that the process cannot outlive (one it closes at the end): Xlib ends the
    // process after this. Once the player's files are written that end is the orderly one.
    if (!surviving && isTearingDown()) {
        _exit(0);
    }
    return 0;
}

// Called by Xlib after onIoError for a display we survive: returning keeps the process, and the Xlib calls
// on the broken connection return at once from then on.
void onIoErrorExit(Display*, void*) {}

}  // namespace

void tolerateGoneWindows() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "x11") != 0) {
        return;
    }
    if (auto setErrorHandler = xlibSymbol<TSetErrorHandler>("XSetErrorHandler")) {
        TErrorHandler previous = setErrorHandler(onError);
        if (previous != onError) {
            previousHandler = previous;
        }
    }
    if (auto setIoErrorHandler = xlibSymbol<TSetIoErrorHandler>("XSetIOErrorHandler")) {
        setIoErrorHandler(onIoError);
    }
    // The game's window tells when another program destroys it.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void surviveLostDisplay(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE ||
        info.subsystem != SDL_SYSWM_X11 || info.info.x11.display == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(survivingMutex);
        if (!survivingDisplays.insert(info.info.x11.display).second) {
            return;
        }
    }
    // Asked here, not in the error handler, which may make no request.
    if (auto queryExtension = xlibSymbol<TQueryExtension>("XQueryExtension")) {
        int request = 0;
        int firstEvent = 0;
        int firstError = 0;
        if (queryExtension(info.info.x11.display, "GLX", &request, &firstEvent, &firstError) != 0) {
            glxFirstError = firstError;
            glxRequest = request;
        }
    }
    // Older Xlib has no such call: a broken connection then ends the process in Xlib, as before.
    if (auto setExitHandler = xlibSymbol<TSetIoErrorExitHandler>("XSetIOErrorExitHandler")) {
        setExitHandler(info.info.x11.display, onIoErrorExit, nullptr);
    } else {
        std::lock_guard<std::mutex> lock(survivingMutex);
        survivingDisplays.erase(info.info.x11.display);
    }
}

bool isDisplayLost() {
    return displayLost.load();
}

bool isDestroyOfWindow(const SDL_SysWMmsg* message, SDL_Window* window) {
    if (message == nullptr || message->subsystem != SDL_SYSWM_X11 ||
        message->msg.x11.event.type != DestroyNotify || window == nullptr) {
        return false;
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11 ||
        message->msg.x11.event.xdestroywindow.window != info.info.x11.window) {
        return false;
    }
    if (!windowLost.exchange(true)) {
        say("velmora: the game's window was destroyed by another program; the game ends as when its "
            "window is closed\n");
    }
    return true;
}

}  // namespace velmora
