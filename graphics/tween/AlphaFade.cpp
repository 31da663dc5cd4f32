/*
 * Starts a linear float tween of one display object's alpha, after completing the fades already
 * listed in the caller's id set, and lists the new tween's id there so the next fade can complete
 * it.
 */
#include "graphics/tween/AlphaFade.h"

#include "graphics/tween/TTween.h"
#include "graphics/tween/TweenRegistry.h"

namespace velmora {

int startAlphaFade(const std::shared_ptr<IDisplayObject>& object, std::set<int>& tweenIds, float from,
                   float to, unsigned duration) {
    finishTweens(tweenIds);
    std::weak_ptr<IDisplayObject> target = object;
    auto setAlpha = [target](float value) {
        if (std::shared_ptr<IDisplayObject> shown = target.lock()) {
            shown->setAlpha(value);
        }
    };
    int id = registerTween(new TTween<float>(setAlpha, from, to, duration, 0));
    tweenIds.insert(id);
    return id;
}

}  // namespace velmora
