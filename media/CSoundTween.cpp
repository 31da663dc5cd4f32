/*
 * Keeps every sound tween in one process-wide table under ids from 1 upward and steps them all
 * together. Each tween waits out its delay, then moves a value linearly from one number to another
 * through its setter; at the end it sets the final value and runs its finish action. Tweens
 * registered while updateSoundTweens walks the table wait in a pending map until the pass is over.
 * Finished tweens are erased only at the start of the next pass, so their ids still resolve until
 * then.
 */
#include "media/CSoundTween.h"

#include <map>

namespace velmora {

namespace {

struct SSoundTweens {
    std::map<int, std::unique_ptr<CSoundTween>> active;
    std::map<int, std::unique_ptr<CSoundTween>> pending;
    bool updating = false;
    int nextId = 1;
};

SSoundTweens& tweens() {
    static SSoundTweens table;
    return table;
}

}  // namespace

CSoundTween::CSoundTween(std::function<void(int)> setter, int from, int to, uint32_t duration, uint32_t delay)
    : from(from), to(to), duration(duration), delay(delay), setter(std::move(setter)) {}

bool CSoundTween::update(uint32_t now) {
    if (finished) {
        return true;
    }
    // The first update fixes the timing: with delay 200 at now 1000, the value holds at from until
    // 1200 and reaches to at 1200 plus duration.
    if (start == 0) {
        start = now + delay;
        endTime = start + duration;
    }
    if (now <= start) {
        setter(static_cast<int>(from));
        return false;
    }
    if (now >= endTime) {
        end();
        return true;
    }
    double t = static_cast<double>(now - start);
    double d = static_cast<double>(duration);
    // From 0 to 1000 over 500 ms, 250 ms in gives 1000 / 500 * 250 + 0 = 500.
    setter(static_cast<int>((to - from) / d * t + from));
    return false;
}

void CSoundTween::finish() {
    if (!finished) {
        end();
    }
}

void CSoundTween::end() {
    setter(static_cast<int>(to));
    finished = true;
    if (onFinish) {
        // A copy: the action may stop or drop the sound that owns this tween.
        std::function<void()> action = onFinish;
        action();
    }
}

int registerSoundTween(std::unique_ptr<CSoundTween> tween) {
    SSoundTweens& table = tweens();
    int id = table.nextId++;
    (table.updating ? table.pending : table.active)[id] = std::move(tween);
    return id;
}

CSoundTween* findSoundTween(int id) {
    SSoundTweens& table = tweens();
    auto found = table.active.find(id);
    if (found != table.active.end() && found->second) {
        return found->second.get();
    }
    found = table.pending.find(id);
    return found != table.pending.end() ? found->second.get() : nullptr;
}

void updateSoundTweens(uint32_t now) {
    SSoundTweens& table = tweens();
    for (auto it = table.active.begin(); it != table.active.end();) {
        // Drops tweens that ended in the last pass or through finish() before this pass runs.
        it = it->second->isFinished() ? table.active.erase(it) : std::next(it);
    }
    table.updating = true;
    // Setters and finish actions only register (into pending) and stop (a flag): the map stays as it is.
    for (auto& [id, tween] : table.active) {
        tween->update(now);
    }
    table.updating = false;
    for (auto& [id, tween] : table.pending) {
        table.active[id] = std::move(tween);
    }
    table.pending.clear();
}

void resetSoundTweens() {
    SSoundTweens& table = tweens();
    table.active.clear();
    table.pending.clear();
    table.updating = false;
}

}  // namespace velmora
