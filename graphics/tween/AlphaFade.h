#pragma once

#include <memory>
#include <set>

#include "graphics/display/IDisplayObject.h"

namespace velmora {

// The hide and backlog modes fade their layers over this time.
constexpr unsigned kModeFadeDuration = 1000;

// Fades an object's alpha from `from` to `to` over duration ms, without delay: finishes the tweens listed
// in tweenIds first (a fade started while the previous one runs completes that one), then registers the
// new tween and lists its id there. The tween holds the object weakly, so a fade that outlives its object
// does nothing. Returns the tween's id.
int startAlphaFade(const std::shared_ptr<IDisplayObject>& object, std::set<int>& tweenIds, float from,
                   float to, unsigned duration = kModeFadeDuration);

}  // namespace velmora
