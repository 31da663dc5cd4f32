#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace velmora {

// A linear integer animation of a sound's gain or pan, advanced once per frame from a process-wide table
// of tweens under integer ids. It behaves as the engine's value tweens do (the first update shows the start
// value, values are truncated toward zero, a finished tween leaves the table one pass later), so that the
// sound code can move onto the engine-wide tween registry by swapping these few names.
class CSoundTween {
public:
    CSoundTween(std::function<void(int)> setter, int from, int to, uint32_t duration, uint32_t delay);

    // Advances to the frame time now and applies the value; true once finished.
    bool update(uint32_t now);
    // Ends where it is: neither the setter nor the finish action runs again.
    void stop() { finished = true; }
    // Jumps to the end value and runs the finish action.
    void finish();
    void setOnFinish(std::function<void()> action) { onFinish = std::move(action); }
    bool isFinished() const { return finished; }

private:
    void end();

    double from;
    double to;
    uint32_t duration;
    uint32_t delay;
    uint32_t start = 0;
    uint32_t endTime = 0;
    std::function<void(int)> setter;
    std::function<void()> onFinish;
    bool finished = false;
};

// Takes the tween and returns its id (from 1 up, never reused). A tween registered while a pass runs gets
// its first update in the next pass.
int registerSoundTween(std::unique_ptr<CSoundTween> tween);
// The tween of the id, finished ones included until a pass removes them; null when there is none.
CSoundTween* findSoundTween(int id);
// One pass: removes the tweens that finished before it, then updates the others.
void updateSoundTweens(uint32_t now);
// Drops every tween without running anything (tests, and the end of the process).
void resetSoundTweens();

}  // namespace velmora
