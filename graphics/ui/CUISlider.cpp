/*
 * Binds a track layer and a knob layer to an integer range. configure reads the parameter map and
 * loads both images. It then measures the knob's travel as the track's length minus the knob's
 * along the chosen axis, and places the knob for the starting value. Each frame, onUpdate maps the
 * pointer into the slider's space through the inverse world matrix, starts a drag on a press over
 * the track, and then moves the knob and reports a value whenever the pointer moves along the
 * axis. offsetForValue and valueForOffset both read the trackLength, valueMin and valueRange that
 * configure leaves behind.
 */
#include "graphics/ui/CUISlider.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "app/CInput.h"
#include "foundation/CMatrix2D.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/codec/CImageLoaders.h"
#include "graphics/layer/ILayer.h"

namespace velmora {

namespace {

// Button index given to the input's isDown and isDownEdge queries.
constexpr int kLeftButton = 1;

// Null when the key is absent or holds another alternative of the variant, so an int stored under
// "x" counts as missing rather than being converted.
template <typename T>
const T* find(const CUISlider::ParameterMap& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : std::get_if<T>(&it->second);
}

}  // namespace

CUISlider::CUISlider(std::shared_ptr<IGraphicsRenderer> graphics, std::shared_ptr<CImageLoaders> loaders)
    : renderer(std::move(graphics)), imageLoaders(std::move(loaders)), input(CInput::getInstance()) {
    background = renderer->createLayer();
    knob = renderer->createLayer();
}

// Without copyState the copy is a fresh slider with its own new layers. With it, the layers are
// shared pointers, so the copy and the original move and draw the very same layer objects.
std::unique_ptr<IDisplayObject> CUISlider::clone(bool copyState) const {
    auto copied = std::make_unique<CUISlider>(renderer, imageLoaders);
    if (copyState) {
        copied->copy(*this);
        copied->vertical = vertical;
        copied->background = background;
        copied->knob = knob;
        copied->trackLength = trackLength;
        copied->valueMin = valueMin;
        copied->valueRange = valueRange;
        copied->onSlide = onSlide;
        copied->dragging = dragging;
        copied->lastPosition = lastPosition;
        copied->input = input;
    }
    return copied;
}

// Linear map with no clamping: with valueMin 0, valueRange 100 and trackLength 200, value 25 gives
// 50.0, and a value outside the range gives an offset outside the track. The int64 subtraction
// keeps value minus valueMin from overflowing int.
float CUISlider::offsetForValue(int value) const {
    if (trackLength <= 0.0f || valueRange == 0) {
        return 0.0f;
    }
    return static_cast<float>(static_cast<int64_t>(value) - valueMin) * trackLength /
           static_cast<float>(valueRange);
}

// Inverse of offsetForValue, truncated toward zero: with range 100 over a track of 200, offset 51
// gives 25.5, so the result is valueMin plus 25. The sum is done in int64 before the cast back to
// int.
int CUISlider::valueForOffset(float offset) const {
    if (trackLength <= 0.0f || valueRange == 0) {
        return valueMin;
    }
    const double value = static_cast<double>(valueRange) * offset / trackLength;
    return static_cast<int>(static_cast<int64_t>(valueMin) + static_cast<int64_t>(std::trunc(value)));
}

bool CUISlider::configure(const ParameterMap& m) {
    // Orientation comes only from which key is present; when both are present, width wins and the
    // slider is horizontal.
    if (m.count("width") != 0) {
        vertical = false;
    } else if (m.count("height") != 0) {
        vertical = true;
    } else {
        return true;
    }
    const float* x = find<float>(m, "x");
    const float* y = find<float>(m, "y");
    const std::string* backgroundPath = find<std::string>(m, "background_path");
    const std::string* knobPath = find<std::string>(m, "controller_path");
    const int* low = find<int>(m, "var_min");
    const int* high = find<int>(m, "var_max");
    const int* now = find<int>(m, "var_now");
    const SlideHandler* handler = find<SlideHandler>(m, "onslide");
    // Any missing or mistyped key fails here, before any member changes.
    if (!x || !y || !backgroundPath || !knobPath || !low || !high || !now || !handler) {
        return true;
    }
    valueMin = *low;
    // A range past the int's reach is cut to it.
    valueRange =
        static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(*high) - *low, INT32_MIN, INT32_MAX));
    // The range and handler are replaced before the images load, so a failing load below returns
    // true with these already in place.
    onSlide = *handler;

    auto backgroundSurface = renderer->createSurface();
    // loadFile reports failure with true, as configure does. The track is positioned only once its
    // image has loaded.
    if (imageLoaders == nullptr || imageLoaders->loadFile(backgroundSurface, *backgroundPath)) {
        return true;
    }
    background->setLeft(*x);
    background->setTop(*y);
    background->setSurface(backgroundSurface);
    auto knobSurface = renderer->createSurface();
    if (imageLoaders->loadFile(knobSurface, *knobPath)) {
        return true;
    }
    knob->setSurface(knobSurface);

    // trackLength is the travel left for the knob's corner: a 200-pixel track with a 20-pixel knob
    // gives 180. When the knob is as long as the track or longer, the value is zero or negative,
    // and offsetForValue then puts the knob at the start.
    if (vertical) {
        trackLength = background->getHeight() - knob->getHeight();
        knob->setLeft(*x);
        knob->setTop(*y + offsetForValue(*now));
    } else {
        trackLength = background->getWidth() - knob->getWidth();
        knob->setLeft(*x + offsetForValue(*now));
        knob->setTop(*y);
    }
    return false;
}

// With no input, or with the button up, any drag ends; this runs each frame.
void CUISlider::onUpdate(const CMatrix2D& world, float, unsigned) {
    if (input == nullptr || !input->isDown(kLeftButton)) {
        dragging = false;
        return;
    }
    const TPoint<int>& pointer = input->getPointerInt();
    const CMatrix2D inverse = world.inverse();
    float x = 0.0f;
    float y = 0.0f;
    // The pointer's pixel centre is taken back into the slider's local space by the inverse of the
    // world matrix.
    inverse.transformPoint(static_cast<float>(pointer.x) + 0.5f, static_cast<float>(pointer.y) + 0.5f, x, y);
    // Shifting by half the knob makes the knob's centre, rather than its corner, land under the
    // pointer.
    if (vertical) {
        y -= knob->getHeight() * 0.5f;
    } else {
        x -= knob->getWidth() * 0.5f;
    }
    const float position = vertical ? y : x;
    if (!dragging) {
        // A drag starts only on the frame the button goes down inside the track's bounds. A press
        // that begins elsewhere and then slides onto the track does nothing for the rest of that
        // hold.
        if (!input->isDownEdge(kLeftButton) || background->getLeft() > x || x > background->getRight() ||
            background->getTop() > y || y > background->getBottom()) {
            return;
        }
        // The press moves the knob where it lands, in the frame that sees it: a click or a tap released
        // within that frame is never seen down again.
        dragging = true;
    } else if (position == lastPosition) {
        return;
    }
    lastPosition = position;
    const float start = vertical ? background->getTop() : background->getLeft();
    const float end = vertical ? background->getBottom() : background->getRight();
    const float knobSize = vertical ? knob->getHeight() : knob->getWidth();
    float knobPosition;
    // Inside the travel the knob follows the pointer. Before the start it rests at the start, and
    // past the travel it is placed by the track's far edge and the knob's size.
    if (start <= position && position < start + trackLength) {
        knobPosition = position;
    } else if (position < start) {
        knobPosition = start;
    } else {
        knobPosition = end - knobSize + 1.0f;
    }
    if (vertical) {
        knob->setTop(knobPosition);
    } else {
        knob->setLeft(knobPosition);
    }
    // The value is computed from the knob's clamped position, not the raw pointer, so dragging far
    // past an end reports what that end reports.
    const int value = valueForOffset(knobPosition - start);
    // This fires on the press that starts a drag and on every later move, even when truncation
    // gives the same value as last time.
    if (onSlide) {
        onSlide(value);
    }
}

// Each layer's change flags are cleared once it has been drawn with this frame's matrix and alpha.
void CUISlider::onDraw(const CMatrix2D& world, float combinedAlpha, unsigned) {
    background->draw(world, combinedAlpha);
    background->clearChangeFlags();
    knob->draw(world, combinedAlpha);
    knob->clearChangeFlags();
}

}  // namespace velmora
