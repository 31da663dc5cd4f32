#pragma once

#include <memory>

#include "app/CFps.h"
#include "platform/IWindowSystem.h"

namespace velmora {

// The application base: a message loop that handles every waiting message first and runs one frame
// (update, then draw unless the frame is late) whenever the queue is empty, paced by the frame limiter.
class CGameApplication {
public:
    CGameApplication(IWindowSystem& system, IClock& clock);
    virtual ~CGameApplication() = default;

    // Runs until Quit arrives; returns its exit code.
    virtual int run();
    virtual void update() = 0;
    virtual void draw() = 0;

    CFps& getFrameLimiter() { return *frameLimiter; }

protected:
    IWindowSystem& windowSystem;
    std::shared_ptr<CFps> frameLimiter;
};

}  // namespace velmora
