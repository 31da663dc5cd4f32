#pragma once

#include <memory>

#include "foundation/TRect.h"
#include "graphics/CSurface.h"
#include "graphics/IGraphicsRenderer.h"

namespace velmora {

class IWindow;

// The renderer without a GPU: the back buffer is this object's own memory surface (type 1, the window's
// client size), layers are blended into it by the CPU, and a frame is shown by handing its pixels to the
// window. Used when the GPU renderer is switched off or cannot start.
class CSoftwareRenderer : public CSurface,
                          public IGraphicsRenderer,
                          public std::enable_shared_from_this<CSoftwareRenderer> {
public:
    CSoftwareRenderer();

    bool initialize(IWindow* window) override;
    bool beginScene() override { return false; }
    void present() override { presentAll(); }
    void clear() override { CSurface::clear(); }
    // The back buffer's size, as surface and as renderer.
    int getWidth() const override { return width; }
    int getHeight() const override { return height; }
    ISurface* getRenderTarget() override { return renderTarget; }
    void setRenderTarget(ISurface* surface) override { renderTarget = surface != nullptr ? surface : this; }
    void captureScreen(std::shared_ptr<ISurface> target) override;
    bool isClearPending() const override { return clearPending; }
    void setClearPending(bool pending) override { clearPending = pending; }
    std::shared_ptr<ISurface> createSurface() override;
    // A layer drawn by the CPU into the current target.
    std::shared_ptr<ILayer> createLayer() override;
    // Named effects do not exist in software: any text is accepted and nothing happens.
    std::string compileShader(const std::string& name, const std::string& text) override;

    // Shows the block of the back buffer at source in the window at destination (both cut to the back
    // buffer). True when nothing was left to show.
    virtual bool presentRect(const TRect<int>& destination, const TRect<int>& source);
    // Shows the whole back buffer.
    virtual void presentAll();

private:
    IWindow* window = nullptr;
    ISurface* renderTarget;
    bool clearPending = false;
};

}  // namespace velmora
