#pragma once

#include <functional>

namespace velmora {

// A movie that paints its frames into a layer's surface. A scriptable layer that hosts one brings it to
// the frame due now each time it draws a visible page.
class IVideoLayer {
public:
    virtual ~IVideoLayer() = default;

    // Paints the frame due now into the target surface given at opening.
    virtual void update() = 0;
    // True while the movie has not finished.
    virtual bool isPlaying() = 0;
    // Runs once, on the main thread, when a movie that does not loop ends; empty removes it.
    virtual void setOnFinish(std::function<void()> function) = 0;
};

}  // namespace velmora
