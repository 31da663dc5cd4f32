// Input of an image layer: hit tests against its visible pixels, click, rollover and rollout, and
// dragging with the left button. Runs in the update pass, topmost layer first.
#include <algorithm>

#include "app/CInputBase.h"
#include "graphics/layer/CLayer.h"

namespace velmora {

namespace {

constexpr int kLeftButton = 1;

}  // namespace

bool CLayer::hitTestMouse() {
    ISurface* surface = state.surface.get();
    if (surface == nullptr || input == nullptr) {
        return false;
    }
    const TPoint<int>& pointer = input->getPointerInt();
    float lx = 0.0f, ly = 0.0f;
    drawing.getInverseMatrix().transformPoint(static_cast<float>(pointer.x) + 0.5f,
                                              static_cast<float>(pointer.y) + 0.5f, lx, ly);
    if (lx < 0.0f || ly < 0.0f || lx >= getWidth() || ly >= getHeight()) {
        return false;
    }
    // Far-off points stay far off: the float is clamped before it becomes an int.
    const auto toPixel = [](float v) { return static_cast<int>(std::clamp(v, -1.0e9f, 1.0e9f)); };
    const int x = toPixel(state.clipRect.getLeft() + lx);
    const int y = toPixel(state.clipRect.getTop() + ly);
    if (x < 0 || y < 0 || x >= surface->getWidth() || y >= surface->getHeight()) {
        return false;
    }
    if (clickableThreshold == 0) {
        return true;
    }
    const uint8_t* row = surface->readLine(y);
    if (row == nullptr) {
        return false;
    }
    // The alpha byte: of a coverage surface the byte itself.
    const uint8_t alpha = surface->getBytesPerPixel() == 1 ? row[x] : row[static_cast<size_t>(x) * 4 + 3];
    return alpha >= clickableThreshold;
}

void CLayer::beginDrag() {
    if (!draggable || input == nullptr) {
        return;
    }
    fire(DragIn);
    dragOrigin = input->getPointer();
    dragStartPosition = TPoint<float>(left, top);
}

void CLayer::onUpdate(const CMatrix2D&, float, unsigned) {
    if (input == nullptr || (!draggable && !canFire(Click) && !canFire(Rollover) && !canFire(Rollout))) {
        return;
    }
    const bool over = hitTestMouse();
    if (canFire(Click) && over && !draggable && input->isDecide(kLeftButton)) {
        fire(Click);
    }
    if (canFire(Rollover) && over && !mouseOver) {
        fire(Rollover);
    }
    if (canFire(Rollout) && !over && mouseOver) {
        fire(Rollout);
    }
    if (draggable) {
        if (!isDragging()) {
            if (over && input->isDownEdge(kLeftButton)) {
                beginDrag();
            }
        } else {
            const TPoint<float>& p = input->getPointer();
            float x = dragStartPosition.x + (p.x - dragOrigin.x);
            float y = dragStartPosition.y + (p.y - dragOrigin.y);
            if (dragArea.getLeft() != 0.0f || dragArea.getTop() != 0.0f || dragArea.getRight() != 0.0f ||
                dragArea.getBottom() != 0.0f) {
                x = std::min(dragArea.getRight(), std::max(dragArea.getLeft(), x));
                y = std::min(dragArea.getBottom(), std::max(dragArea.getTop(), y));
            }
            // Drawn near its new place in this frame already; the next update pass places it exactly.
            worldMatrix.translate(x - left, y - top);
            drawing.onMatrixChanged(worldMatrix);
            setLeft(x);
            setTop(y);
            if (input->isDown(kLeftButton)) {
                fire(Drag);
            } else {
                fire(DragOut);
                dragOrigin = TPoint<float>(-1.0f, -1.0f);
            }
        }
    }
    mouseOver = over;
}

}  // namespace velmora
