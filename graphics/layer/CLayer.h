#pragma once

#include <array>
#include <memory>

#include "foundation/TPoint.h"
#include "graphics/CSoftwareLayerDrawing.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/display/CDisplayObject.h"
#include "graphics/layer/ILayer.h"

namespace velmora {

class CInputBase;

// The image layer. Its settings are kept as the drawing state both renderers read; this class draws them
// on the CPU into the renderer's current target (CGpuLayer replaces only that step), and in the update
// pass it tests the pointer against its visible pixels for its input events and dragging.
//
// Files: CLayer.cpp (state and setters), CLayerDraw.cpp (software drawing), CLayerInput.cpp (events,
// hit tests, dragging).
class CLayer : public ILayer, public CDisplayObject {
public:
    explicit CLayer(std::shared_ptr<IGraphicsRenderer> renderer);
    ~CLayer() override;

    // ---- IDisplayObject ----
    std::unique_ptr<IDisplayObject> clone(bool copyState) const override;
    // The clip's size where it has one, else the surface's; 0 without a surface.
    float getWidth() const override;
    float getHeight() const override;
    float getRight() const override;
    float getBottom() const override;
    // A layer shown under a resting pointer does not report a rollout at once.
    void setVisible(bool value) override;

    // ---- ILayer ----
    std::shared_ptr<ISurface> getSurface() const override { return state.surface; }
    std::shared_ptr<ISurface> getMask() const override { return state.mask; }
    const TRect<float>& getClipRect() const override { return state.clipRect; }
    int getLayerMode() const override { return state.layerMode; }
    uint32_t getTransparentColor() const override { return state.transparentColor; }
    bool isNegative() const override { return state.negative; }
    bool isGrayscale() const override { return state.grayscale; }
    uint32_t getColorMultiply() const override { return state.colorMultiply; }
    std::string getShader() const override { return state.shader; }
    ShaderConstants getShaderConstants() const override { return state.shaderConstants; }
    ShaderTextures getShaderTextures() const override { return state.shaderTextures; }
    std::pair<int, int> getMaskTransition() const override {
        return {state.maskTransitionVague, state.maskTransitionStep};
    }
    int getClickableThreshold() const override { return clickableThreshold; }
    bool isDraggable() const override { return draggable; }
    TRect<float> getDragArea() const override { return dragArea; }
    EventHandler getEventHandler(int type) const override;
    bool isEventEnabled(int type) const override;

    // Drops the mask and the resampled copy too.
    void setSurface(std::shared_ptr<ISurface> surface) override;
    // Empty removes the mask. Otherwise taken only for a layer with a 32-bit surface and a coverage mask
    // (type 0) of the surface's size; another mask is ignored and the old one stays.
    void setMask(std::shared_ptr<ISurface> mask) override;
    void setClipRect(const TRect<float>& rect) override;
    void setLayerMode(int mode) override;
    void setTransparentColor(uint32_t color) override;
    void setNegative(bool on) override;
    void setGrayscale(bool on) override;
    void setColorMultiply(uint32_t color) override;
    void setShader(const std::string& name) override;
    void setShaderConstants(const ShaderConstants& constants) override;
    // Always counts as a change: a texture's pixels may have changed behind the same pointer.
    void setShaderTextures(const ShaderTextures& textures) override;
    void setMaskTransition(int vague, int step) override;
    void setClickableThreshold(int threshold) override { clickableThreshold = threshold; }
    void setDraggable(bool on) override { draggable = on; }
    void setDragArea(const TRect<float>& area) override { dragArea = area; }
    void setEventHandler(int type, EventHandler handler) override;
    void setEventEnabled(int type, bool enabled) override;
    void beginDrag() override;

    // ---- CDisplayObject ----
    // Also inverts the world matrix for hit tests and resampling.
    void updateMatrix() override;
    // The input step: click, rollover, rollout and dragging.
    void onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;
    // The CPU drawing into the renderer's current target.
    void onDraw(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;

    // ---- CLayer ----
    // What the software drawing blends: the surface itself or its resampled copy.
    virtual std::shared_ptr<ISurface> getFilteredSurface() const;
    // Sets only the rollout handler (with the same care for a pointer already over the layer).
    virtual void setRolloutHandler(EventHandler handler);
    // Whether the pointer is over the layer's visible content.
    virtual bool hitTestMouse();
    virtual void prepareFilteredSurface(const CMatrix2D& world, unsigned changes, bool smooth);
    virtual void prepareMaskTransition();

    // Takes over the whole state of another layer (surfaces and handlers shared, not duplicated).
    void copy(const CLayer& other);
    // The input whose pointer and left button drive the events; the process's input object by default.
    void setInput(CInputBase* value) { input = value; }
    CInputBase* getInput() const { return input; }
    const std::shared_ptr<IGraphicsRenderer>& getRenderer() const { return renderer; }
    const SLayerDrawState& getDrawState() const { return state; }
    const CMatrix2D& getInverseMatrix() const { return drawing.getInverseMatrix(); }
    const TRect<int>& getDestRect() const { return drawing.getDestRect(); }
    bool isMouseOver() const { return mouseOver; }
    bool isDragging() const { return dragOrigin.x != -1.0f || dragOrigin.y != -1.0f; }

protected:
    // Calls the handler of a type when it is set and enabled. The handler may change this layer or the
    // tree it is in: it runs on a copy.
    void fire(int type);
    bool canFire(int type) const;
    bool hasAnyHandler() const;

    std::shared_ptr<IGraphicsRenderer> renderer;
    CInputBase* input;
    SLayerDrawState state;
    int clickableThreshold = 0;
    bool draggable = false;
    TRect<float> dragArea;
    std::array<EventHandler, kEventTypeCount> eventHandlers;
    std::array<bool, kEventTypeCount> eventEnabled{true, true, true, true, true, true};
    bool mouseOver = false;
    // (-1, -1) while not dragging.
    TPoint<float> dragOrigin{-1.0f, -1.0f};
    TPoint<float> dragStartPosition;
    // The resampled surface, its target rectangle, the transition mask and the inverse world matrix.
    CSoftwareLayerDrawing drawing;
};

}  // namespace velmora
