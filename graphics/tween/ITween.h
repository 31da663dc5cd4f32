#pragma once

namespace velmora {

// Something that changes a value over time. The tween registry calls update once per frame; callers that
// keep a tween's id reach it through the registry to stop or finish it.
class ITween {
public:
    virtual ~ITween() = default;

    // Advances to the frame time now (milliseconds, 32 bits, wrapping) and applies the value; true once the
    // tween has finished.
    virtual bool update(unsigned now) = 0;
    // Ends at once where it is: neither the value nor the finish function is applied.
    virtual void stop() = 0;
    // Ends at once at the final value and runs the finish function.
    virtual void finish() = 0;
};

}  // namespace velmora
