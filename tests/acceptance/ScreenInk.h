#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "script/CVelmora.h"

namespace velmora::testing {

// The box around every pixel of a screen near a colour; empty (right < left) without one.
struct SInkBox {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, count = 0;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    int centerX() const { return (left + right) / 2; }
    int centerY() const { return (top + bottom) / 2; }
    void add(int x, int y) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        ++count;
    }
};

// Two 0x..RRGGBB colours whose channels differ by at most tolerance in sum.
inline bool nearColour(uint32_t pixel, uint32_t color, int tolerance) {
    int d = 0;
    for (int shift : {0, 8, 16}) {
        d += std::abs(static_cast<int>((pixel >> shift) & 0xFF) - static_cast<int>((color >> shift) & 0xFF));
    }
    return d <= tolerance;
}

// The engine with a look at every frame it drew.
class CWatchedEngine : public CVelmora {
public:
    using CVelmora::CVelmora;
    void draw() override {
        CVelmora::draw();
        if (afterDraw) {
            afterDraw(*this);
        }
    }
    std::function<void(CWatchedEngine&)> afterDraw;
};

}  // namespace velmora::testing
