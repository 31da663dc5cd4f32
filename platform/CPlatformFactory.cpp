/*
 * Builds the engine's platform services, choosing between two backends. The window system, input,
 * GL context and audio come from SDL unless VELMORA_PLATFORM is exactly "null", which selects the
 * display-free null versions. The clock, system services, text codec, sockets and IPC are the
 * POSIX and iconv ones on both backends. Each of the four choosing calls reads the variable again,
 * so it must not change between calls, or a window and its GL context could come from different
 * backends.
 */
#include "platform/CPlatformFactory.h"

#include <cstdlib>
#include <cstring>

#include "platform/null/CNullAudioDevice.h"
#include "platform/null/CNullGlContext.h"
#include "platform/null/CNullInputDevice.h"
#include "platform/null/CNullWindowSystem.h"
#include "platform/posix/CIconvTextCodec.h"
#include "platform/posix/CPosixClock.h"
#include "platform/posix/CPosixIpcSystem.h"
#include "platform/posix/CPosixSocketSystem.h"
#include "platform/posix/CPosixSystemServices.h"
#include "platform/posix/QuitSignals.h"
#include "platform/sdl/CSdlAudioDevice.h"
#include "platform/sdl/CSdlGlContext.h"
#include "platform/sdl/CSdlInputDevice.h"
#include "platform/sdl/CSdlWindowSystem.h"

namespace velmora {

namespace {

// The match is exact and case-sensitive: an unset variable, "NULL" or "null " all pick SDL.
bool wantsNullBackend() {
    const char* choice = std::getenv("VELMORA_PLATFORM");
    return choice != nullptr && std::strcmp(choice, "null") == 0;
}

}  // namespace

std::unique_ptr<IWindowSystem> CPlatformFactory::createWindowSystem() {
    if (wantsNullBackend()) {
        return std::make_unique<CNullWindowSystem>();
    }
    // Only the SDL path installs the quit signal handlers, and it does so before the SDL window
    // system is constructed; the null window system gets none.
    catchQuitSignals();
    return std::make_unique<CSdlWindowSystem>();
}

std::unique_ptr<IClock> CPlatformFactory::createClock() {
    return std::make_unique<CPosixClock>();
}

std::unique_ptr<ISystemServices> CPlatformFactory::createSystemServices() {
    // Even the null backend runs from a real executable; only tests use CNullSystemServices directly.
    return std::make_unique<CPosixSystemServices>();
}

std::unique_ptr<IInputDevice> CPlatformFactory::createInputDevice() {
    if (wantsNullBackend()) {
        return std::make_unique<CNullInputDevice>();
    }
    return std::make_unique<CSdlInputDevice>();
}

std::unique_ptr<ITextCodec> CPlatformFactory::createTextCodec() {
    // iconv needs no display, so the null backend converts with it too.
    return std::make_unique<CIconvTextCodec>();
}

std::unique_ptr<IGlContext> CPlatformFactory::createGlContext() {
    if (wantsNullBackend()) {
        return std::make_unique<CNullGlContext>();
    }
    return std::make_unique<CSdlGlContext>();
}

std::unique_ptr<IAudioDevice> CPlatformFactory::createAudioDevice(IClock& clock) {
    if (wantsNullBackend()) {
        // Only the null device is given the clock, by address, which it plays in step with; the
        // SDL device takes no clock.
        return std::make_unique<CNullAudioDevice>(&clock);
    }
    return std::make_unique<CSdlAudioDevice>();
}

std::unique_ptr<ISocketSystem> CPlatformFactory::createSocketSystem() {
    // The network needs no display: the null backend talks to real peers too (tests use
    // CNullSocketSystem directly).
    return std::make_unique<CPosixSocketSystem>();
}

std::unique_ptr<IIpcSystem> CPlatformFactory::createIpcSystem() {
    return std::make_unique<CPosixIpcSystem>();
}

}  // namespace velmora
