#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/TRect.h"
#include "graphics/ISurface.h"
#include "graphics/LayerDrawState.h"
#include "graphics/display/IDisplayObject.h"

namespace velmora {

// An image layer: one surface shown with the display state and what scripts give layers: a source clip,
// an 8-bit mask, a blend mode with its colour key, colour filters, a named shader with its constants and
// textures, a rule-image wipe over the mask, and input (event handlers, a clickable alpha threshold,
// dragging). CLayer implements it; a layer set forwards it to its page holders.
class ILayer : public virtual IDisplayObject {
public:
    // The input events of a layer, in the order of its handler table.
    enum EVENT_TYPE : int {
        Click = 0,
        Rollover = 1,
        Rollout = 2,
        DragIn = 3,
        Drag = 4,
        DragOut = 5,
    };
    static constexpr int kEventTypeCount = 6;

    using EventHandler = std::function<void()>;
    using ShaderConstants = std::vector<std::pair<std::string, std::vector<float>>>;
    using ShaderTextures = std::vector<std::pair<std::string, std::shared_ptr<ISurface>>>;

    virtual std::shared_ptr<ISurface> getSurface() const = 0;
    virtual std::shared_ptr<ISurface> getMask() const = 0;
    virtual const TRect<float>& getClipRect() const = 0;
    virtual int getLayerMode() const = 0;
    // 0xRRGGBB.
    virtual uint32_t getTransparentColor() const = 0;
    virtual bool isNegative() const = 0;
    virtual bool isGrayscale() const = 0;
    // 0xRRGGBB.
    virtual uint32_t getColorMultiply() const = 0;
    virtual std::string getShader() const = 0;
    virtual ShaderConstants getShaderConstants() const = 0;
    virtual ShaderTextures getShaderTextures() const = 0;
    // (vague, step); a negative vague means no transition.
    virtual std::pair<int, int> getMaskTransition() const = 0;
    virtual int getClickableThreshold() const = 0;
    virtual bool isDraggable() const = 0;
    virtual TRect<float> getDragArea() const = 0;
    // Empty for a type outside the table.
    virtual EventHandler getEventHandler(int type) const = 0;
    virtual bool isEventEnabled(int type) const = 0;

    virtual void setSurface(std::shared_ptr<ISurface> surface) = 0;
    virtual void setMask(std::shared_ptr<ISurface> mask) = 0;
    virtual void setClipRect(const TRect<float>& rect) = 0;
    virtual void setLayerMode(int mode) = 0;
    virtual void setTransparentColor(uint32_t color) = 0;
    virtual void setNegative(bool on) = 0;
    virtual void setGrayscale(bool on) = 0;
    virtual void setColorMultiply(uint32_t color) = 0;
    virtual void setShader(const std::string& name) = 0;
    virtual void setShaderConstants(const ShaderConstants& constants) = 0;
    virtual void setShaderTextures(const ShaderTextures& textures) = 0;
    virtual void setMaskTransition(int vague, int step) = 0;
    virtual void setClickableThreshold(int threshold) = 0;
    virtual void setDraggable(bool on) = 0;
    virtual void setDragArea(const TRect<float>& area) = 0;
    // Types outside the table are ignored.
    virtual void setEventHandler(int type, EventHandler handler) = 0;
    virtual void setEventEnabled(int type, bool enabled) = 0;

    // Starts a drag at the pointer (draggable layers only).
    virtual void beginDrag() = 0;
};

}  // namespace velmora
