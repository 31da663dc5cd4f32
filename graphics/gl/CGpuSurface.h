#pragma once

#include <memory>

#include "graphics/CSurface.h"
#include "graphics/gl/GlApi.h"

namespace velmora {

class CGpuRenderer;

// A surface drawn by the GPU renderer. An ordinary surface keeps its pixels in memory, where loaders on any
// thread write them between lock and the next use; its texture is made and uploaded on the main thread when
// it is first drawn after a change. A render target lives only on the GPU (a texture with a framebuffer,
// made at create, on the main thread) and is written by drawing and by fill.
//
// Rows are stored top-down in textures too: row 0 of the pixels is row 0 of the texture, and render
// targets are drawn with y pointing up the framebuffer, so no flip is ever needed between them.
class CGpuSurface : public CSurface {
public:
    explicit CGpuSurface(std::shared_ptr<CGpuRenderer> renderer);
    ~CGpuSurface() override;

    bool create(int width, int height, ESurfaceType type, int flags) override;
    // 0 while not locked: the pixels are reachable between lock and the next use by the renderer.
    int getPitch() const override { return locked ? CSurface::getPitch() : 0; }
    // Makes the memory pixels writable; the texture is brought up to date when next drawn. Nothing for a
    // render target.
    void lock() override;
    void lockRect(int x, int y, int width, int height) override;
    uint8_t* getLine(int y) override;
    // A render target is cleared to the value by the GPU; other surfaces fill their pixels while locked.
    void fill(uint32_t value) override;
    void clear() override { fill(0); }

    // The texture to sample: the back copy while one is valid, else the surface's own texture, made or
    // updated from the pixels first. 0 when there is nothing to draw. Main thread only, as is the rest.
    virtual GLuint getTexture();
    // Copies the block (x, y, width, height) of a render target into its back texture, so that drawing
    // into the target can read what it held. True on failure.
    virtual bool copyToBackTexture(int x, int y, int width, int height);
    virtual void invalidateBackTexture() { backValid = false; }
    virtual void releaseTextures();
    virtual void unlock() { locked = false; }
    GLuint getFramebuffer() const { return framebuffer; }
    bool isRenderTarget() const { return (flags & kSurfaceRenderTarget) != 0; }
    // A colour key wrote meaningful alpha bytes into an opaque surface: sample them from now on.
    void useStoredAlpha();

private:
    GLuint makeTexture(const void* pixels);

    std::shared_ptr<CGpuRenderer> renderer;
    GLuint texture = 0;
    GLuint backTexture = 0;
    GLuint framebuffer = 0;
    bool locked = false;
    bool stale = false;  // the pixels changed since the last upload
    // While stale: only the rows [dirtyTop, dirtyBottom) and columns [dirtyLeft, dirtyRight) changed.
    bool partial = false;
    int dirtyLeft = 0;
    int dirtyTop = 0;
    int dirtyRight = 0;
    int dirtyBottom = 0;
    bool backValid = false;  // the back texture holds a fresh copy
    bool storedAlpha = false;
};

}  // namespace velmora
