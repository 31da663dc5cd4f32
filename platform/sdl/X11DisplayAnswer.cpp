/*
 * Tells whether the X server of a window's display still answers by opening a fresh XCB connection
 * on a detached thread, while the caller waits on a condition variable for at most the given time.
 * The display name is taken on the caller's thread, the worker reports through a shared SAnswer,
 * and the shared pointer keeps that state alive for a worker that finishes after the caller has
 * returned.
 */
#include "platform/sdl/X11DisplayAnswer.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/sdl/LoadedSymbol.h"

namespace velmora {

namespace {

using TConnect = xcb_connection_t* (*)(const char*, int*);
using THasError = int (*)(xcb_connection_t*);
using TDisconnect = void (*)(xcb_connection_t*);
using TDisplayString = char* (*)(Display*);

// answered means something only once done is set; both are written together under the mutex.
struct SAnswer {
    std::mutex mutex;
    std::condition_variable came;
    bool done = false;
    bool answered = false;
};

// An empty result makes the worker pass null to xcb_connect, which then reads DISPLAY itself.
std::string displayNameOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window != nullptr && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE &&
        info.subsystem == SDL_SYSWM_X11 && info.info.x11.display != nullptr) {
        if (auto displayString = loadedSymbol<TDisplayString>("libX11.so.6", "XDisplayString")) {
            if (const char* name = displayString(info.info.x11.display)) {
                return name;
            }
        }
    }
    const char* name = std::getenv("DISPLAY");
    return name != nullptr ? name : "";
}

}  // namespace

bool doesDisplayAnswer(SDL_Window* window, int milliseconds) {
    const char* driver = SDL_GetCurrentVideoDriver();
    // With no video driver, or any driver but x11, the answer cannot be told, so it is true.
    if (driver == nullptr || std::strcmp(driver, "x11") != 0) {
        return true;
    }
    auto connect = loadedSymbol<TConnect>("libxcb.so.1", "xcb_connect");
    auto hasError = loadedSymbol<THasError>("libxcb.so.1", "xcb_connection_has_error");
    auto disconnect = loadedSymbol<TDisconnect>("libxcb.so.1", "xcb_disconnect");
    // All three calls are needed: the worker connects, checks and always disconnects.
    if (connect == nullptr || hasError == nullptr || disconnect == nullptr) {
        return true;
    }
    // A connection of its own, apart from SDL's: the server answers its setup only while it runs, and the
    // thread that waits for an answer that never comes is left behind instead of the caller.
    auto answer = std::make_shared<SAnswer>();
    sigset_t all, previous;
    sigfillset(&all);
    // The thread takes no signal: they stay with the engine's threads.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        std::thread([answer, name = displayNameOf(window), connect, hasError, disconnect] {
            xcb_connection_t* connection = connect(name.empty() ? nullptr : name.c_str(), nullptr);
            // A failed xcb_connect still returns a connection object that reports the error, so it
            // is disconnected either way.
            const bool answered = hasError(connection) == 0;
            disconnect(connection);
            {
                std::lock_guard<std::mutex> lock(answer->mutex);
                answer->done = true;
                answer->answered = answered;
            }
            answer->came.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to ask with: it cannot be told.
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return true;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::unique_lock<std::mutex> lock(answer->mutex);
    // The predicate covers an answer that came before the wait began; a time of zero or less just
    // reads done.
    answer->came.wait_for(lock, std::chrono::milliseconds(milliseconds), [&answer] { return answer->done; });
    return answer->done && answer->answered;
}

}  // namespace velmora
