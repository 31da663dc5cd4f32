#pragma once

#include <memory>
#include <string>

#include "graphics/ISurface.h"

namespace velmora {

class CSoftwareRenderer;
class ILayer;
class IWindow;

// The drawing backend behind the stage: it owns the output, brackets each frame, clears, presents,
// switches between the screen and offscreen render targets, captures the screen, and makes the surfaces
// that suit it. CGpuRenderer draws through OpenGL; CSoftwareRenderer composes in memory and shows the
// frame through the window. Held through shared_ptr: the surfaces a renderer makes keep it alive.
class IGraphicsRenderer {
public:
    virtual ~IGraphicsRenderer() = default;

    // The renderer as the software one, or null: layers ask it for every draw, where a cast would cost.
    virtual CSoftwareRenderer* getSoftwareRenderer() { return nullptr; }

    // Sets the renderer up for the window's client area. True on failure (the stage then falls back).
    virtual bool initialize(IWindow* window) = 0;
    // Starts a frame. True asks the caller to recompute its viewport: the output changed size.
    virtual bool beginScene() = 0;
    // Shows the frame.
    virtual void present() = 0;
    // Clears to transparent black: the current render target (GPU) or the back buffer (software).
    virtual void clear() = 0;
    // The size of the back buffer, which is the window's client size.
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
    // The current target: null for the screen (GPU) or the back buffer itself (software).
    virtual ISurface* getRenderTarget() = 0;
    // Null returns drawing to the screen; a surface must be one this renderer made as a render target.
    virtual void setRenderTarget(ISurface* surface) = 0;
    // Fills target (created as back-buffer size, type 1) with what the back buffer holds.
    virtual void captureScreen(std::shared_ptr<ISurface> target) = 0;
    // A request to the layer drawing: the first layer drawn into a freshly bound offscreen target clears
    // that target first and resets the flag.
    virtual bool isClearPending() const = 0;
    virtual void setClearPending(bool pending) = 0;
    // An empty surface of the kind this renderer draws.
    virtual std::shared_ptr<ISurface> createSurface() = 0;
    // An image layer without a surface that this renderer draws.
    virtual std::shared_ptr<ILayer> createLayer() = 0;
    // Compiles a script's effect text and keeps it under name. Empty on success, else the error text.
    virtual std::string compileShader(const std::string& name, const std::string& text) = 0;
};

}  // namespace velmora
