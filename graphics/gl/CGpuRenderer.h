#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/CMatrix2D.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/LayerDrawState.h"
#include "graphics/gl/CGlProgram.h"
#include "graphics/gl/CGlProgramCache.h"
#include "graphics/gl/GlApi.h"
#include "graphics/gl/LayerEffect.h"

namespace velmora {

class CGpuSurface;
class IGlContext;
class IWindow;

// The GPU renderer: OpenGL 3.3 core through a context on the main window. Every layer is one textured quad
// drawn through one pass of the built-in layer effect, or through a script's named effect; offscreen render
// targets are textures with framebuffers. GL runs on the main thread only.
class CGpuRenderer : public IGraphicsRenderer, public std::enable_shared_from_this<CGpuRenderer> {
public:
    explicit CGpuRenderer(std::unique_ptr<IGlContext> context);
    ~CGpuRenderer() override;

    // Makes the context, loads GL, builds the layer effect. True on failure: no GL 3.3 core context, an
    // empty client area, or an effect that does not compile.
    bool initialize(IWindow* window) override;
    // True when the window's drawable changed size since the last frame.
    bool beginScene() override;
    void present() override;
    void clear() override;
    int getWidth() const override { return width; }
    int getHeight() const override { return height; }
    ISurface* getRenderTarget() override { return renderTarget; }
    void setRenderTarget(ISurface* surface) override;
    void captureScreen(std::shared_ptr<ISurface> target) override;
    bool isClearPending() const override { return clearPending; }
    void setClearPending(bool pending) override { clearPending = pending; }
    std::shared_ptr<ISurface> createSurface() override;
    // A CGpuLayer.
    std::shared_ptr<ILayer> createLayer() override;
    std::string compileShader(const std::string& name, const std::string& text) override;

    // Re-reads the window's size after it changed size or mode. True on failure (an unknown type, an
    // empty client area).
    virtual bool changeMode(IWindow* window, ESurfaceType type, bool windowed);
    // Makes a named effect current for the layers drawn next; an unknown name changes nothing.
    virtual void useShader(const std::string& name);
    // Makes the built-in effect current again.
    virtual void restoreDefaultShader();
    // Draws one image layer with its world matrix, accumulated alpha and the frame's change bits; returns
    // the change bits the drawing consumed (the colour key's, after rewriting the surface's alpha).
    virtual uint32_t drawLayer(const SLayerDrawState& layer, const CMatrix2D& world, float alpha,
                               uint32_t changes);
    // Waits until the GPU has done everything asked so far.
    void finish();
    // Where the built-in effect's programs are kept between runs (empty: nowhere); taken at initialize.
    // By default the engine's folder in the user's cache.
    void setProgramCacheFolder(const std::string& folder) { programCacheFolder = folder; }
    // Passes of the built-in effect made from a kept binary instead of their source since initialize.
    int getPassesFromCache() const { return passesFromCache; }

    // Batches: layers of the built-in effect drawn onto the screen or an opaque target without a mask are
    // queued as quads, one queue per texture and blend state, and drawn with one call per queue. A quad
    // joins its queue only when it covers none of the quads waiting in the other queues, so the order in
    // which pixels are blended is the order of the draws. Everything that uses the target or a texture in
    // another way (another kind of draw, a change of target, a clear, a capture, an upload, present)
    // draws the queues first.
    void flushBatches();
    // Draw calls made since beginScene.
    int getDrawCalls() const { return drawCalls; }

    // Composition of frames (the stage's): between beginScene and present the layers drawn onto the
    // screen are recorded, and present draws them. The layers under the lowest one that changed since the
    // last frame (moved, faded, new pixels, appeared or went) are kept composed in an offscreen image, so
    // a frame costs one copy of that image plus the layers from the first changed one up. Off by default:
    // other users see every draw at once.
    void setDeferredComposition(bool on);
    bool isRecording() const { return recording; }
    // Layers drawn by the last present: into the kept image and onto the screen.
    int getComposedLayers() const { return composedLayers; }

    // For the renderer's surfaces.
    const SGlApi& getGl() const { return gl; }
    bool makeCurrent();
    int getMaxTextureSize() const { return maxTextureSize; }
    // GL names of a surface that went away, deleted on the main thread at the next frame (a surface may be
    // dropped on the image loader's thread).
    void releaseLater(GLuint texture, GLuint backTexture, GLuint framebuffer);
    // Binds the current target's framebuffer and viewport again (after a surface used another one).
    void bindCurrentTarget();

private:
    // A quad's box in target pixels.
    struct SBox {
        float left, top, right, bottom;
        bool overlaps(const SBox& other) const {
            return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
        }
    };
    struct SScreenDraw {
        SLayerDrawState layer;
        CMatrix2D world;
        float alpha = 1.0f;
        uint32_t changes = 0;
        uint64_t surfaceVersion = 0;
        uint64_t maskVersion = 0;
        // Once composed, a draw keeps its surfaces only by identity: the surfaces hold the renderer, which
        // must not hold them back.
        const ISurface* surfaceId = nullptr;
        const ISurface* maskId = nullptr;
        std::weak_ptr<ISurface> surfaceAlive;
        std::weak_ptr<ISurface> maskAlive;
        // Where the quad lands on the screen, as the draw was recorded; nothing when it shows nothing.
        SBox box{};
        bool visible = false;
        bool same(const SScreenDraw& other) const;
        void forget();
    };
    uint32_t drawLayerNow(const SLayerDrawState& layer, const CMatrix2D& world, float alpha,
                          uint32_t changes);
    uint32_t prepareColorKey(const SLayerDrawState& layer, CGpuSurface& surface, uint32_t changes);
    void recordScreenDraw(const SLayerDrawState& layer, const CMatrix2D& world, float alpha,
                          uint32_t changes);
    void composeScreen();
    // The block of the screen where this frame's draws differ from the last frame's, one draw against the
    // same draw before (old and new places both count); false when the lists do not pair up or the block
    // is too large to be worth drawing alone. Empty when nothing changed.
    bool findSmallDamage(int& left, int& top, int& right, int& bottom, size_t& firstChanged) const;
    // Draws the frame into the frame image (only the damaged block of it when the image holds the last
    // frame) and copies the image onto the screen. False when no frame image can be had.
    bool composeThroughFrameImage(int left, int top, int right, int bottom, size_t firstChanged);
    // Where the layer's (clipped) quad lands under world; false when it shows nothing.
    static bool quadBox(const SLayerDrawState& layer, const CMatrix2D& world, SBox& box);
    // The block of the layer's surface that is drawn, from the clip; false when nothing is.
    static bool clippedBlock(const SLayerDrawState& layer, float& left, float& top, float& width, float& height);
    // Copies a whole-screen image (row 0 first) onto the screen.
    void copyToScreen(const CGpuSurface& image);
    void finishComposition();

    struct SVertex {
        float x, y, z, rhw;  // position in target pixels (z and rhw unused)
        float u0, v0;        // the target, for reading what it holds
        float u1, v1;        // the layer's surface
        float alpha;         // the quad's alpha in a batch, else 1
    };
    struct SBatch {
        GLuint texture = 0;
        const CGlProgram* program = nullptr;
        ELayerMode mode = kLayerModeNormal;
        uint32_t colorMultiply = 0xFFFFFF;
        std::vector<SVertex> vertices;  // six a quad
        std::vector<SBox> boxes;
        SBox bounds{};
    };
    // Queues the quad (its four corners in vertices); draws the waiting queues first when it covers a quad
    // of another queue or no queue is free.
    void queueQuad(const CGlProgram& program, GLuint texture, const SLayerDrawState& layer, float alpha,
                   const SBox& box);
    void setScreenToClip(const CGlProgram& program);
    void setColorMultiply(const CGlProgram& program, uint32_t colorMultiply);
    void setBlend(ELayerMode mode);

    void releaseAll();
    // The window went away and took the context with it: GL names are dropped without GL calls.
    void loseContext();
    void releasePending();
    bool readDrawableSize();
    // The program for the layer effect's pass (built on first use) or the current named effect; null when
    // the pass does not compile.
    const CGlProgram* currentProgram(int pass);
    const CGlProgram* buildPass(int pass);
    void useProgram(const CGlProgram& program);
    void bindTexture(int unit, GLuint texture);

    std::unique_ptr<IGlContext> context;
    SGlApi gl;
    IWindow* window = nullptr;
    ISurface* renderTarget = nullptr;
    CGpuSurface* targetSurface = nullptr;
    int width = 0;
    int height = 0;
    int maxTextureSize = 0;
    bool ready = false;
    bool clearPending = false;

    GLuint vertexArray = 0;
    GLuint vertexBuffer = 0;
    std::array<SVertex, 4> vertices{};
    std::vector<std::unique_ptr<CGlProgram>> passes;
    std::string programCacheFolder;
    std::unique_ptr<CGlProgramCache> programCache;
    int passesFromCache = 0;
    std::map<std::string, std::unique_ptr<CGlProgram>> namedEffects;
    std::string currentShader;
    GLuint programInUse = 0;
    // The queues in use are the first openBatches; the others keep their memory for the next frame.
    std::vector<SBatch> batches;
    size_t openBatches = 0;
    int drawCalls = 0;

    bool deferred = false;
    bool recording = false;
    bool screenClear = false;
    bool lastScreenClear = false;
    std::vector<SScreenDraw> screenDraws;
    std::vector<SScreenDraw> lastScreenDraws;
    // The first cachedDraws of lastScreenDraws composed over transparent black, as drawn into a target.
    std::shared_ptr<CGpuSurface> drawCache;
    size_t cachedDraws = 0;
    int composedLayers = 0;
    // The last frame whole, when it was composed through this image: a frame that changes a small block
    // redraws only that block of it.
    std::shared_ptr<CGpuSurface> frameImage;
    bool frameImageValid = false;

    std::mutex pendingMutex;
    std::vector<GLuint> pendingTextures;
    std::vector<GLuint> pendingFramebuffers;
};

}  // namespace velmora
