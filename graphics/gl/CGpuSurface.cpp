/*
 * Backs a drawable surface in one of two ways: memory pixels copied into a GL texture only when
 * needed, or, for a render target, a texture attached to a framebuffer. Writes to memory pixels go
 * through lock or lockRect, and markChanged grows one dirty rectangle to cover them. getTexture
 * makes the texture on first use and later sends only that rectangle through upload.
 * copyToBackTexture copies part of a render target into a second texture, which getTexture returns
 * until invalidateBackTexture. GL names are never deleted here; they are passed to the renderer's
 * releaseLater.
 */
#include "graphics/gl/CGpuSurface.h"

#include <algorithm>
#include <cstdint>

#include "graphics/gl/CGpuRenderer.h"

namespace velmora {

CGpuSurface::CGpuSurface(std::shared_ptr<CGpuRenderer> renderer) : renderer(std::move(renderer)) {}

CGpuSurface::~CGpuSurface() {
    // May run on the loader's thread: the GL names are handed to the renderer, which deletes them on the
    // main thread.
    renderer->releaseLater(texture, backTexture, framebuffer);
}

// Zeroing the names makes the next create or getTexture start from nothing, and the back copy
// stops counting as valid because its name was handed over with the others.
void CGpuSurface::releaseTextures() {
    locked = false;
    renderer->releaseLater(texture, backTexture, framebuffer);
    texture = 0;
    backTexture = 0;
    framebuffer = 0;
    backValid = false;
}

bool CGpuSurface::create(int newWidth, int newHeight, ESurfaceType newType, int newFlags) {
    // Counted before anything changes, the texture of a render target as memory pixels are: a refused
    // surface keeps what it had.
    if (admit(newWidth, newHeight, newType)) {
        return true;
    }
    noteWrite();
    releaseTextures();
    // A new surface samples the unused byte of an opaque surface as full alpha until
    // useStoredAlpha is called again.
    storedAlpha = false;
    // A limit of 0 or less counts as no limit. With a limit of 4096, a 5000 x 100 request returns
    // true with no pixels and zero counted bytes, before anything is allocated.
    const int limit = renderer->getMaxTextureSize();
    if (!isKnownType(newType) || (limit > 0 && (newWidth > limit || newHeight > limit))) {
        pixels.reset();
        countBytes(0);
        return true;
    }
    if ((newFlags & kSurfaceRenderTarget) == 0) {
        // Memory now, texture when first drawn: this may run on the image loader's thread.
        if (allocatePixels(newWidth, newHeight, newType, newFlags)) {
            return true;
        }
        // The whole new area counts as changed, so the first use after allocation sees every
        // pixel.
        markChanged(0, 0, width, height);
        return false;
    }
    // A render target keeps no memory copy. The fields are set first because makeTexture reads
    // width, height and type.
    pixels.reset();
    width = newWidth;
    height = newHeight;
    type = newType;
    flags = newFlags;
    // A true result from makeCurrent leaves the size recorded but no GL objects, and zero bytes
    // counted.
    if (renderer->makeCurrent()) {
        countBytes(0);
        return true;
    }
    // Queued quads are drawn into the target that was bound before this framebuffer replaces it.
    renderer->flushBatches();
    const SGlApi& gl = renderer->getGl();
    texture = makeTexture(nullptr);
    gl.GenFramebuffers(1, &framebuffer);
    gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // Restores the renderer's own target whether or not the framebuffer is complete.
    renderer->bindCurrentTarget();
    if (!complete) {
        releaseTextures();
        countBytes(0);
        return true;
    }
    return false;
}

// Creates a texture of the current width, height and type on unit 0 and leaves it bound. A null
// data pointer allocates storage with undefined contents.
GLuint CGpuSurface::makeTexture(const void* data) {
    const SGlApi& gl = renderer->getGl();
    GLuint name = 0;
    gl.GenTextures(1, &name);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, name);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // A single level with no mipmaps is complete, so linear filtering works without generating
    // smaller levels.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // Sampling gives what the formats mean: coverage reads as alpha over black, an opaque surface's unused
    // byte reads as full alpha.
    const bool coverageInRed = type == kSurfaceAlpha8 && !isRenderTarget();
    GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    if (type == kSurfaceAlpha8) {
        swizzle[0] = swizzle[1] = swizzle[2] = GL_ZERO;
        // An alpha-only memory surface holding byte 200 samples as (0, 0, 0, 200/255).
        swizzle[3] = coverageInRed ? GL_RED : GL_ALPHA;
    } else if (type == kSurfaceRgb && !storedAlpha) {
        swizzle[3] = GL_ONE;
    }
    gl.TexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    // R8 stores one byte per pixel. Every other case stores four bytes in B, G, R, A order.
    if (coverageInRed) {
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, data);
    } else {
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, data);
    }
    return name;
}

// Clips the block to the surface and adds it to the pending dirty rectangle. For example, x = -5
// and width 20 on a surface 10 wide gives the columns [0, 10).
void CGpuSurface::markChanged(int x, int y, int blockWidth, int blockHeight) {
    noteWrite();
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    // The sum is taken in 64 bits so that a huge width cannot overflow int before the clip.
    const int right = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(x) + blockWidth, width));
    const int bottom = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(y) + blockHeight, height));
    // A block that is empty or lies wholly outside the surface changes nothing except the
    // noteWrite above.
    if (right <= left || bottom <= top) {
        return;
    }
    // The first change replaces the rectangle; later ones take the bounding box. (0,0)-(10,10)
    // followed by (20,5)-(30,8) gives (0,0)-(30,10).
    if (!hasPendingUpload()) {
        dirtyLeft = left;
        dirtyTop = top;
        dirtyRight = right;
        dirtyBottom = bottom;
        return;
    }
    dirtyLeft = std::min(dirtyLeft, left);
    dirtyTop = std::min(dirtyTop, top);
    dirtyRight = std::max(dirtyRight, right);
    dirtyBottom = std::max(dirtyBottom, bottom);
}

void CGpuSurface::lock() {
    if (pixels == nullptr || isRenderTarget()) {
        return;
    }
    locked = true;
    // The caller may write anywhere after a full lock, so the whole surface is marked changed.
    markChanged(0, 0, width, height);
}

void CGpuSurface::lockRect(int x, int y, int blockWidth, int blockHeight) {
    if (pixels == nullptr || isRenderTarget()) {
        return;
    }
    locked = true;
    markChanged(x, y, blockWidth, blockHeight);
}

uint8_t* CGpuSurface::getLine(int y) {
    // Rows can only be reached while locked; getTexture clears the lock.
    return locked ? CSurface::getLine(y) : nullptr;
}

void CGpuSurface::fill(uint32_t value) {
    if (!isRenderTarget()) {
        CSurface::fill(value);
        markChanged(0, 0, width, height);
        return;
    }
    // Does nothing if there is no framebuffer or if makeCurrent returns true.
    if (framebuffer == 0 || renderer->makeCurrent()) {
        return;
    }
    noteWrite();
    renderer->flushBatches();
    const SGlApi& gl = renderer->getGl();
    gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // The value is read as 0xAARRGGBB. For example, 0x80FF0000 clears to red 1.0 with alpha
    // 128/255.
    const auto channel = [value](int shift) { return static_cast<float>((value >> shift) & 0xFF) / 255.0f; };
    gl.ClearColor(channel(16), channel(8), channel(0), channel(24));
    gl.Clear(GL_COLOR_BUFFER_BIT);
    renderer->bindCurrentTarget();
}

// Only the front texture is dropped, because makeTexture picks the swizzle when it creates the
// texture. The rebuilt texture then samples the stored alpha bytes.
void CGpuSurface::useStoredAlpha() {
    if (type == kSurfaceRgb && !storedAlpha) {
        storedAlpha = true;
        if (texture != 0) {
            renderer->releaseLater(texture, 0, 0);
            texture = 0;
            markChanged(0, 0, width, height);
        }
    }
}

GLuint CGpuSurface::getTexture() {
    // Drawing ends the lock, so getPitch and getLine return 0 and null until the next lock.
    locked = false;
    if (backValid) {
        return backTexture;
    }
    if (isRenderTarget() || pixels == nullptr) {
        return texture;
    }
    if (texture == 0) {
        texture = makeTexture(pixels.get());
        // A new texture already received every pixel, so the pending rectangle is cleared.
        dirtyLeft = dirtyTop = dirtyRight = dirtyBottom = 0;
    } else if (hasPendingUpload()) {
        upload();
    }
    return texture;
}

void CGpuSurface::upload() {
    // Quads waiting to be drawn may sample the pixels as they were.
    renderer->flushBatches();
    const SGlApi& gl = renderer->getGl();
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    const int bytesPerPixel = getBytesPerPixel();
    const GLenum format = type == kSurfaceAlpha8 ? GL_RED : GL_BGRA;
    // Start of the dirty block in memory. With dirtyTop 2, dirtyLeft 3, pitch 400 and 4 bytes per
    // pixel, this is byte 812.
    const uint8_t* first = pixels.get() + static_cast<size_t>(dirtyTop) * CSurface::getPitch() +
                           static_cast<size_t>(dirtyLeft) * bytesPerPixel;
    // Only the changed block travels; the row length tells GL how far apart its rows lie in memory.
    const bool narrower = dirtyRight - dirtyLeft < width;
    if (narrower) {
        // The row length is given in pixels, the full surface width.
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, width);
    }
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, dirtyLeft, dirtyTop, dirtyRight - dirtyLeft, dirtyBottom - dirtyTop,
                     format, GL_UNSIGNED_BYTE, first);
    if (narrower) {
        // Resets the unpack state so later uploads elsewhere read tightly packed rows.
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    dirtyLeft = dirtyTop = dirtyRight = dirtyBottom = 0;
}

bool CGpuSurface::copyToBackTexture(int x, int y, int blockWidth, int blockHeight) {
    // Returns true when the surface is not a usable render target.
    if (!isRenderTarget() || texture == 0 || framebuffer == 0) {
        return true;
    }
    renderer->flushBatches();
    const SGlApi& gl = renderer->getGl();
    if (backTexture == 0) {
        // Made on first use, with the same size and format as the front texture.
        backTexture = makeTexture(nullptr);
    }
    x = std::max(x, 0);
    y = std::max(y, 0);
    // Clipped to the right and bottom edges. With width 100, x 90 and blockWidth 20, only 10
    // columns are copied.
    blockWidth = std::min(blockWidth, width - x);
    blockHeight = std::min(blockHeight, height - y);
    if (blockWidth > 0 && blockHeight > 0) {
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        gl.ActiveTexture(GL_TEXTURE0);
        gl.BindTexture(GL_TEXTURE_2D, backTexture);
        // Source and destination share the same coordinates, so the back texture matches the
        // target pixel for pixel.
        gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, x, y, x, y, blockWidth, blockHeight);
        renderer->bindCurrentTarget();
    }
    // Set even when the clipped block is empty, so getTexture returns the back texture from now
    // on.
    backValid = true;
    return false;
}

}  // namespace velmora
