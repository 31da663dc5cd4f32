#pragma once

#include <memory>

#include "platform/IAudioDevice.h"
#include "platform/IClock.h"
#include "platform/IGlContext.h"
#include "platform/IInputDevice.h"
#include "platform/IIpcSystem.h"
#include "platform/ISocket.h"
#include "platform/ISystemServices.h"
#include "platform/ITextCodec.h"
#include "platform/IWindowSystem.h"

namespace velmora {

// The one place that chooses the backend: the real desktop (SDL) unless VELMORA_PLATFORM=null asks for
// the null backend, which runs without any display.
class CPlatformFactory {
public:
    static std::unique_ptr<IWindowSystem> createWindowSystem();
    static std::unique_ptr<IClock> createClock();
    static std::unique_ptr<ISystemServices> createSystemServices();
    // Keyboard, mouse and joystick; made after the window system has been initialised.
    static std::unique_ptr<IInputDevice> createInputDevice();
    static std::unique_ptr<ITextCodec> createTextCodec();
    // Sound output; the null backend's plays silently in step with the clock.
    static std::unique_ptr<IAudioDevice> createAudioDevice(IClock& clock);
    // The GPU renderer's context; create it on a window of the same backend (the null one has no GL).
    static std::unique_ptr<IGlContext> createGlContext();
    // TCP sockets and the named shared objects of the debug channel.
    static std::unique_ptr<ISocketSystem> createSocketSystem();
    static std::unique_ptr<IIpcSystem> createIpcSystem();
};

}  // namespace velmora
