/*
 * Keeps an image layer's drawing settings in its state and records in changeFlags which kind of
 * change each setter made, so that the drawing passes redo only the affected work. Most setters
 * compare with the stored value first and flag nothing when it is unchanged; setSurface and
 * setShaderTextures flag on every call. Event handlers and their enabled bits live in two arrays
 * indexed by event type, and the public accessors ignore a type outside that range. updateMatrix
 * keeps the drawing helper's inverse matrix in step with each new world matrix, which the pointer
 * hit tests read.
 */
#include "graphics/layer/CLayer.h"

#include "app/CInput.h"

namespace velmora {

namespace {

// Valid types run from 0 up to but not including kEventTypeCount; each public handler accessor
// checks with this before indexing the arrays.
bool isEventType(int type) {
    return type >= 0 && type < ILayer::kEventTypeCount;
}

// Compares pair by pair in order, so the same pairs listed in another order count as different and
// make setShaderConstants flag a content change.
bool sameConstants(const ILayer::ShaderConstants& a, const ILayer::ShaderConstants& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first || a[i].second != b[i].second) {
            return false;
        }
    }
    return true;
}

}  // namespace

// A null input, set later through setInput, turns off the hit tests and so the whole update step.
CLayer::CLayer(std::shared_ptr<IGraphicsRenderer> renderer)
    : renderer(std::move(renderer)), input(CInput::getInstance()) {
    // A layer's alpha and mode changes are used up by every draw pass over it, drawn or not.
    passConsumedFlags = kChangeAlpha | kChangeLayerMode;
}

CLayer::~CLayer() = default;

// Without copyState the result is a blank layer that shares only this renderer.
std::unique_ptr<IDisplayObject> CLayer::clone(bool copyState) const {
    auto layer = std::make_unique<CLayer>(renderer);
    if (copyState) {
        layer->copy(*this);
    }
    return layer;
}

// Drag progress and mouseOver are copied too, so a copy taken in the middle of a drag carries on
// with it on the next update.
void CLayer::copy(const CLayer& other) {
    CDisplayObject::copy(other);
    renderer = other.renderer;
    input = other.input;
    state = other.state;
    clickableThreshold = other.clickableThreshold;
    draggable = other.draggable;
    dragArea = other.dragArea;
    eventHandlers = other.eventHandlers;
    eventEnabled = other.eventEnabled;
    mouseOver = other.mouseOver;
    dragOrigin = other.dragOrigin;
    dragStartPosition = other.dragStartPosition;
    drawing = other.drawing;
}

float CLayer::getWidth() const {
    if (state.surface == nullptr) {
        return 0.0f;
    }
    // A clip width of exactly 0 counts as no clip, so the full surface width is used.
    const float clip = state.clipRect.getWidth();
    return clip != 0.0f ? clip : static_cast<float>(state.surface->getWidth());
}

float CLayer::getHeight() const {
    if (state.surface == nullptr) {
        return 0.0f;
    }
    const float clip = state.clipRect.getHeight();
    return clip != 0.0f ? clip : static_cast<float>(state.surface->getHeight());
}

float CLayer::getRight() const {
    // The last covered pixel, not one past it: left 10 and width 100 give a right edge of 109.
    return state.surface == nullptr ? 0.0f : left + getWidth() - 1.0f;
}

float CLayer::getBottom() const {
    return state.surface == nullptr ? 0.0f : top + getHeight() - 1.0f;
}

void CLayer::setVisible(bool value) {
    // Only a change from hidden to shown with a rollout handler set refreshes mouseOver, and the
    // test runs before the base class records the new visibility.
    if (!visible && value && eventHandlers[Rollout]) {
        mouseOver = hitTestMouse();
    }
    CDisplayObject::setVisible(value);
}

ILayer::EventHandler CLayer::getEventHandler(int type) const {
    return isEventType(type) ? eventHandlers[static_cast<size_t>(type)] : EventHandler();
}

bool CLayer::isEventEnabled(int type) const {
    return isEventType(type) && eventEnabled[static_cast<size_t>(type)];
}

void CLayer::setSurface(std::shared_ptr<ISurface> surface) {
    state.surface = std::move(surface);
    // The old mask goes because setMask accepts only a mask of the surface's size, which the new
    // surface may not have.
    state.mask.reset();
    drawing.dropFilteredSurface();
    // In colour-key mode the keyed result depends on the pixels, so the key is flagged as changed
    // as well.
    changeFlags |= state.layerMode == kLayerModeColorKey ? (kChangeContent | kChangeColorKey) : kChangeContent;
}

void CLayer::setMask(std::shared_ptr<ISurface> mask) {
    if (mask == nullptr) {
        state.mask.reset();
        changeFlags |= kChangeContent;
        return;
    }
    const ISurface* surface = state.surface.get();
    // Example: a 640 by 480 RGB or ARGB surface takes a 640 by 480 alpha-8 mask; a 320 by 240 one
    // returns here with no change flag set.
    if (surface == nullptr || (surface->getType() != kSurfaceRgb && surface->getType() != kSurfaceArgb) ||
        mask->getType() != kSurfaceAlpha8 || mask->getWidth() != surface->getWidth() ||
        mask->getHeight() != surface->getHeight()) {
        return;
    }
    state.mask = std::move(mask);
    changeFlags |= kChangeContent;
}

void CLayer::setClipRect(const TRect<float>& rect) {
    const TRect<float>& old = state.clipRect;
    // Edges are compared one by one; an equal rect is still stored but flags nothing.
    if (old.getLeft() != rect.getLeft() || old.getTop() != rect.getTop() || old.getRight() != rect.getRight() ||
        old.getBottom() != rect.getBottom()) {
        changeFlags |= kChangeContent;
    }
    state.clipRect = rect;
}

void CLayer::setLayerMode(int mode) {
    if (mode == state.layerMode) {
        return;
    }
    state.layerMode = static_cast<ELayerMode>(mode);
    // Entering colour-key mode also flags the key; leaving it flags only the mode.
    changeFlags |= mode == kLayerModeColorKey ? (kChangeLayerMode | kChangeColorKey) : kChangeLayerMode;
}

void CLayer::setTransparentColor(uint32_t color) {
    if (color != state.transparentColor) {
        state.transparentColor = color;
        changeFlags |= kChangeColorKey;
    }
}

void CLayer::setNegative(bool on) {
    if (on != state.negative) {
        state.negative = on;
        changeFlags |= kChangeContent;
    }
}

void CLayer::setGrayscale(bool on) {
    if (on != state.grayscale) {
        state.grayscale = on;
        changeFlags |= kChangeContent;
    }
}

void CLayer::setColorMultiply(uint32_t color) {
    if (color != state.colorMultiply) {
        state.colorMultiply = color;
        changeFlags |= kChangeContent;
    }
}

void CLayer::setShader(const std::string& name) {
    if (name != state.shader) {
        state.shader = name;
        changeFlags |= kChangeContent;
    }
}

void CLayer::setShaderConstants(const ShaderConstants& constants) {
    if (!sameConstants(constants, state.shaderConstants)) {
        state.shaderConstants = constants;
        changeFlags |= kChangeContent;
    }
}

void CLayer::setShaderTextures(const ShaderTextures& textures) {
    state.shaderTextures = textures;
    changeFlags |= kChangeContent;
}

void CLayer::setMaskTransition(int vague, int step) {
    if (vague != state.maskTransitionVague || step != state.maskTransitionStep) {
        state.maskTransitionVague = vague;
        state.maskTransitionStep = step;
        changeFlags |= kChangeContent;
    }
}

void CLayer::setEventHandler(int type, EventHandler handler) {
    if (!isEventType(type)) {
        return;
    }
    // The rollout slot goes through setRolloutHandler so that the pointer state is settled before
    // the handler is stored.
    if (type == Rollout) {
        setRolloutHandler(std::move(handler));
        return;
    }
    eventHandlers[static_cast<size_t>(type)] = std::move(handler);
}

void CLayer::setRolloutHandler(EventHandler handler) {
    // A layer that nobody watched so far learns now whether the pointer is over it, so that the first step
    // does not report a rollout of a pointer that never came in.
    if (visible && !draggable && !hasAnyHandler()) {
        mouseOver = hitTestMouse();
    }
    eventHandlers[Rollout] = std::move(handler);
}

void CLayer::setEventEnabled(int type, bool enabled) {
    if (isEventType(type)) {
        eventEnabled[static_cast<size_t>(type)] = enabled;
    }
}

bool CLayer::hasAnyHandler() const {
    // Disabled handlers count too: only an empty slot is ignored.
    for (const EventHandler& handler : eventHandlers) {
        if (handler) {
            return true;
        }
    }
    return false;
}

bool CLayer::canFire(int type) const {
    // Unlike the public accessors this does not check the range; the callers pass named event
    // types.
    const auto i = static_cast<size_t>(type);
    return eventHandlers[i] && eventEnabled[i];
}

void CLayer::fire(int type) {
    if (!canFire(type)) {
        return;
    }
    const EventHandler handler = eventHandlers[static_cast<size_t>(type)];
    handler();
}

void CLayer::updateMatrix() {
    CDisplayObject::updateMatrix();
    // Hit tests map the pointer through the inverse kept in the drawing helper, so it is refreshed
    // with every new world matrix.
    drawing.onMatrixChanged(worldMatrix);
}

std::shared_ptr<ISurface> CLayer::getFilteredSurface() const {
    return drawing.getFilteredSurface();
}

}  // namespace velmora
