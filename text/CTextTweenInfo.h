#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// The most records a list of character tweens holds. Each record starts a tween for every character of a
// page (or every block), so a list of thousands would multiply with the page into millions of tweens; games
// use a handful. "scetween" refuses a record past it, and a restore keeps a saved list's first ones.
inline constexpr size_t kMaxTextTweens = 64;
inline constexpr char kTooManyTextTweens[] = "テキストのトゥイーンが多すぎます（%zu 個まで）。";

// One character tween of a message layer (appear, clear, scene in, scene out): what it animates and how.
// The engine keeps lists of them per message layer and hands them on; save data writes them through the
// serializer's extension registry. A record no reader filled keeps these values.
class CTextTweenInfo {
public:
    // 0 left, 1 top, 2 alpha, 3 x scale, 4 y scale, 5 rotation; any other value makes no tween.
    int32_t param = 6;
    // One tween per block instead of one per character.
    bool entire = false;
    // Easing id; anything outside 1 to 30 is linear.
    int32_t ease = 31;
    // Offset from the resting value: pixels, 0-1 alpha units, scale factors or degrees.
    float diff = 0.0f;
    int32_t time = 0;
    // Per reveal step.
    int32_t delay = 0;
    bool randomdelay = false;
    // -1 endless.
    int32_t yoyo = 0;
    // From the resting value away (clearing) instead of towards it (appearing).
    bool out = false;
};

}  // namespace velmora
