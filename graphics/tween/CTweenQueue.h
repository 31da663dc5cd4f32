#pragma once

#include <deque>
#include <memory>

#include "graphics/tween/ITween.h"

namespace velmora {

// Tweens that run one after the other as one registered tween: when the first one ends, the next one
// starts in the same frame.
class CTweenQueue : public ITween {
public:
    CTweenQueue() = default;
    CTweenQueue(const CTweenQueue&) = delete;
    CTweenQueue& operator=(const CTweenQueue&) = delete;

    // Appends a tween, taking ownership.
    void add(ITween* tween);
    bool isEmpty() const { return tweens.empty(); }
    size_t size() const { return tweens.size(); }

    bool update(unsigned now) override;
    // Every queued tween in order: stopped, then dropped.
    void stop() override;
    // Every queued tween in order: finished (its final value and finish function), then dropped.
    void finish() override;

private:
    // Shared so that a tween that is being updated stays alive when its own finish function stops or
    // finishes this queue.
    std::deque<std::shared_ptr<ITween>> tweens;
};

}  // namespace velmora
