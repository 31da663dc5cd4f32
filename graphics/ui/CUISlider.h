#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "graphics/display/CDisplayObject.h"

namespace velmora {

class CImageLoaders;
class CInputBase;
class IGraphicsRenderer;
class ILayer;

// A horizontal or vertical slider: a track image and a knob image bound to an integer. The left button
// pressed over the track moves the knob there and starts a drag; while it stays down the knob follows the
// pointer along the track and every move reports the value under the knob. Both images are drawn only
// through the slider.
class CUISlider : public CDisplayObject {
public:
    using SlideHandler = std::function<void(int)>;
    using Value = std::variant<float, int, std::string, SlideHandler>;
    using ParameterMap = std::map<std::string, Value>;

    CUISlider(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CImageLoaders> imageLoaders);

    std::unique_ptr<IDisplayObject> clone(bool copyState) const override;
    // Keys: "width" or "height" (orientation, presence only), "x", "y" (float), "background_path",
    // "controller_path" (text), "var_min", "var_max", "var_now" (int), "onslide" (handler). True on
    // failure: no orientation, a missing key or a value of the wrong type, an image that does not load.
    virtual bool configure(const ParameterMap& parameters);

    void onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;
    void onDraw(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;

    bool isVertical() const { return vertical; }
    bool isDragging() const { return dragging; }
    const std::shared_ptr<ILayer>& getBackground() const { return background; }
    const std::shared_ptr<ILayer>& getKnob() const { return knob; }
    // The process's input unless a test gives another.
    void setInput(CInputBase* value) { input = value; }

private:
    // The knob's offset along the track for a value; the start of the track when the track or the range
    // is empty.
    float offsetForValue(int value) const;
    // The value at an offset along the track; the low end when the track or the range is empty.
    int valueForOffset(float offset) const;

    std::shared_ptr<IGraphicsRenderer> renderer;
    std::shared_ptr<CImageLoaders> imageLoaders;
    bool vertical = false;
    std::shared_ptr<ILayer> background;
    std::shared_ptr<ILayer> knob;
    float trackLength = 0.0f;
    int valueMin = 0;
    int valueRange = 0;
    SlideHandler onSlide;
    bool dragging = false;
    float lastPosition = 0.0f;
    CInputBase* input;
};

}  // namespace velmora
