#include "graphics/tween/TweenRegistry.h"

#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora {

namespace {

using TweenMap = std::unordered_map<int, std::unique_ptr<ITween>>;

struct STweenRegistry {
    // The tweens that the next pass updates.
    TweenMap activeTweens;
    // Tweens registered while a pass runs; they join the active ones when it ends.
    TweenMap pendingTweens;
    bool tweensUpdating = false;
    int nextTweenId = 1;
    // Set once the ids have gone round: from then on a new id skips those still in use.
    bool idsWrapped = false;
    // Counts the clears, so that a pass sees one that happens under it.
    unsigned clears = 0;
    // Tweens cleared while a pass runs: the pass may be inside one of them, so they go when it ends.
    std::vector<TweenMap> retired;
};

STweenRegistry& registry() {
    static STweenRegistry instance;
    return instance;
}

bool isRegistered(const STweenRegistry& r, int id) {
    return r.activeTweens.count(id) != 0 || r.pendingTweens.count(id) != 0;
}

int takeId(STweenRegistry& r) {
    for (;;) {
        int id = r.nextTweenId;
        if (id == std::numeric_limits<int>::max()) {
            r.nextTweenId = 1;
            r.idsWrapped = true;
        } else {
            r.nextTweenId = id + 1;
        }
        if (!r.idsWrapped || !isRegistered(r, id)) {
            return id;
        }
    }
}

ITween* find(const TweenMap& map, int id) {
    auto it = map.find(id);
    return it != map.end() ? it->second.get() : nullptr;
}

// Ends the ids of a set: each is looked up afresh, because ending one tween may end or register others.
template <typename EndFunction>
void endTweens(std::set<int>& ids, EndFunction end) {
    std::set<int> ended;
    ended.swap(ids);
    for (int id : ended) {
        if (ITween* tween = findTween(id)) {
            end(*tween);
        }
    }
}

}  // namespace

int registerTween(ITween* tween) {
    if (tween == nullptr) {
        return -1;
    }
    STweenRegistry& r = registry();
    int id = takeId(r);
    TweenMap& map = r.tweensUpdating ? r.pendingTweens : r.activeTweens;
    map[id].reset(tween);
    return id;
}

ITween* findTween(int id) {
    STweenRegistry& r = registry();
    if (ITween* tween = find(r.activeTweens, id)) {
        return tween;
    }
    return find(r.pendingTweens, id);
}

void finishTween(int id) {
    if (ITween* tween = findTween(id)) {
        tween->finish();
    }
}

void updateTweens(unsigned now) {
    STweenRegistry& r = registry();
    // A pass never runs inside another: the outer one is walking the map.
    if (r.tweensUpdating) {
        return;
    }
    r.tweensUpdating = true;
    unsigned clears = r.clears;
    // Finish functions that run here may register tweens (they wait in pendingTweens) or stop and finish
    // others (those are only marked), so nothing but this loop adds to or erases from activeTweens, unless
    // the whole registry is cleared, which ends the pass.
    for (auto it = r.activeTweens.begin(); it != r.activeTweens.end();) {
        bool ended = it->second == nullptr || it->second->update(now);
        if (r.clears != clears) {
            break;
        }
        if (ended) {
            // Destroyed once the map is whole again: a destructor may release a layer, which looks up and
            // stops its own tweens.
            std::unique_ptr<ITween> gone = std::move(it->second);
            it = r.activeTweens.erase(it);
            gone.reset();
        } else {
            ++it;
        }
    }
    r.tweensUpdating = false;
    for (auto& [id, tween] : r.pendingTweens) {
        r.activeTweens[id] = std::move(tween);
    }
    r.pendingTweens.clear();
    // Tweens cleared during the pass go now, the registry being whole again.
    std::vector<TweenMap> retired;
    retired.swap(r.retired);
    retired.clear();
}

void clearTweenRegistries() {
    STweenRegistry& r = registry();
    ++r.clears;
    if (r.tweensUpdating) {
        r.retired.push_back(std::move(r.activeTweens));
        r.retired.push_back(std::move(r.pendingTweens));
        r.activeTweens.clear();
        r.pendingTweens.clear();
        return;
    }
    // Destructors that register or look up tweens see empty maps; whatever they register goes as well.
    while (!r.activeTweens.empty() || !r.pendingTweens.empty()) {
        TweenMap active;
        TweenMap pending;
        active.swap(r.activeTweens);
        pending.swap(r.pendingTweens);
        active.clear();
        pending.clear();
    }
}

void resetTweenRegistries(int nextId) {
    clearTweenRegistries();
    STweenRegistry& r = registry();
    r.tweensUpdating = false;
    r.nextTweenId = nextId > 0 ? nextId : 1;
    r.idsWrapped = false;
}

void stopTweens(std::set<int>& ids) {
    endTweens(ids, [](ITween& tween) { tween.stop(); });
}

void finishTweens(std::set<int>& ids) {
    endTweens(ids, [](ITween& tween) { tween.finish(); });
}

void keepTweenId(std::set<int>& ids, int id) {
    ids.insert(id);
    // Looked over at each power of two from 64 on: each look costs no more than the ids added since the
    // last one.
    const size_t count = ids.size();
    if (count >= 64 && (count & (count - 1)) == 0) {
        std::erase_if(ids, [](int known) { return findTween(known) == nullptr; });
    }
}

}  // namespace velmora
