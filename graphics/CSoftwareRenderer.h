#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/TRect.h"
#include "graphics/CRowBandWorkers.h"
#include "graphics/CSurface.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/LayerDrawState.h"
#include "graphics/PixelRoutines.h"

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
    ~CSoftwareRenderer() override;

    bool initialize(IWindow* window) override;
    bool beginScene() override;
    void present() override;
    void clear() override;
    // The back buffer's size, as surface and as renderer.
    int getWidth() const override { return width; }
    int getHeight() const override { return height; }
    ISurface* getRenderTarget() override { return renderTarget; }
    void setRenderTarget(ISurface* surface) override { renderTarget = surface != nullptr ? surface : this; }
    void captureScreen(std::shared_ptr<ISurface> target) override;
    bool isClearPending() const override { return clearPending; }
    void setClearPending(bool pending) override { clearPending = pending; }
    std::shared_ptr<ISurface> createSurface() override;
    CSoftwareRenderer* getSoftwareRenderer() override { return this; }
    // A layer drawn by the CPU into the current target.
    std::shared_ptr<ILayer> createLayer() override;
    // Named effects do not exist in software: any text is accepted and nothing happens.
    std::string compileShader(const std::string& name, const std::string& text) override;

    // Shows the block of the back buffer at source in the window at destination (both cut to the back
    // buffer). True when nothing was left to show.
    virtual bool presentRect(const TRect<int>& destination, const TRect<int>& source);
    // Shows the whole back buffer.
    virtual void presentAll();

    // Composition of frames (the stage's): between beginScene and present the layers drawn onto the back
    // buffer are recorded instead of blended, and present composes only the blocks where this frame's
    // record differs from the last one (a layer moved, changed its pixels, appeared or went), from the
    // topmost opaque layer that covers a block upwards, in row bands over a few threads, and shows only
    // those blocks. The pixels are those of drawing every layer in order. Off by default: other users see
    // every draw at once.
    void setDeferredComposition(bool on);
    bool isRecording() const { return recording; }
    // One layer's blend onto the back buffer: recorded while a frame is recorded, else done at once.
    // replace: the layer replaces what the target held (the first layer of a cleared target).
    void submitBlend(const std::shared_ptr<ISurface>& source, const SBlitRect& blit, ELayerMode mode,
                     bool sourceHasAlpha, int opacity, uint32_t transparentColor, bool replace);
    // The next present composes the whole frame.
    void invalidateComposition() { composeAll = true; }
    // What the last present composed into the back buffer: pixels of the damaged blocks and blends done
    // (each band counted once; making the kept image of unchanged layers is not counted).
    int64_t getComposedPixels() const { return composedPixels; }
    int getComposedBlends() const { return composedBlends; }

private:
    struct SBlend {
        std::shared_ptr<ISurface> source;
        uint64_t sourceVersion = 0;
        SBlitRect blit;
        ELayerMode mode = kLayerModeNormal;
        bool sourceHasAlpha = false;
        int opacity = 255;
        uint32_t transparentColor = 0;
        bool replace = false;
        bool operator==(const SBlend& other) const;
    };
    enum EBlockStart { kKeepBlock, kClearBlock, kFromBase };
    void compose();
    // Composes the blends [from, to) over the block of target, which is first kept, cleared or copied from
    // the kept image.
    void composeBlock(CSurface& target, const TRect<int>& block, size_t from, size_t to, EBlockStart start);
    // The block of the back buffer, from the first blend that shows there.
    void composeBlock(const TRect<int>& block);
    // Puts the blends under stable into the kept image.
    void extendBase(size_t stable);
    int firstVisibleBlend(const TRect<int>& block) const;
    static bool coversOpaque(const SBlend& blend, const TRect<int>& block);

    IWindow* window = nullptr;
    ISurface* renderTarget;
    bool clearPending = false;

    bool deferred = false;
    bool recording = false;
    bool composeAll = true;
    bool clearRequested = false;
    bool lastClearRequested = false;
    std::vector<SBlend> blends;
    std::vector<SBlend> lastBlends;
    uint64_t composedVersion = 0;
    // What present shows of the composed frame.
    bool presentWhole = true;
    std::vector<TRect<int>> presentBlocks;
    int64_t composedPixels = 0;
    int composedBlends = 0;
    std::unique_ptr<CRowBandWorkers> workers;
    // The first baseCount blends (unchanged since it was made) composed over black or their own opaque
    // bottom layer, for frames cleared as baseClear says.
    std::shared_ptr<CSurface> baseImage;
    size_t baseCount = 0;
    bool baseClear = false;
    size_t lastFirstChanged = 0;
};

}  // namespace velmora
