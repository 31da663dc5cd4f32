// The GPU renderer's composed frames: the screen's layers recorded between beginScene and present, the
// kept image of the layers under the first changed one, and the image of the whole last frame, of which a
// frame that changes little redraws only the changed block.
#include <algorithm>
#include <cmath>

#include "graphics/gl/CGpuRenderer.h"
#include "graphics/gl/CGpuSurface.h"

namespace velmora {

namespace {

// A changed block larger than this part of the screen is drawn the usual way: redrawing it in the frame
// image and copying the image would cost more than drawing from the first changed layer up.
constexpr int64_t kSmallDamageShare = 4;

uint64_t versionOf(const std::shared_ptr<ISurface>& surface) {
    const uint64_t count = surface != nullptr ? surface->getWriteCount() : ISurface::kUnknownWriteCount;
    return count != ISurface::kUnknownWriteCount ? count : 0;
}

bool sameMatrix(const CMatrix2D& a, const CMatrix2D& b) {
    return a.a == b.a && a.b == b.b && a.c == b.c && a.d == b.d && a.tx == b.tx && a.ty == b.ty;
}

// Everything but the surfaces, which the draws compare by identity.
bool sameState(const SLayerDrawState& a, const SLayerDrawState& b) {
    return a.clipRect.getLeft() == b.clipRect.getLeft() && a.clipRect.getTop() == b.clipRect.getTop() &&
           a.clipRect.getWidth() == b.clipRect.getWidth() &&
           a.clipRect.getHeight() == b.clipRect.getHeight() && a.layerMode == b.layerMode &&
           a.transparentColor == b.transparentColor && a.negative == b.negative &&
           a.grayscale == b.grayscale && a.colorMultiply == b.colorMultiply && a.shader == b.shader &&
           a.shaderConstants == b.shaderConstants && a.maskTransitionVague == b.maskTransitionVague &&
           a.maskTransitionStep == b.maskTransitionStep;
}

}  // namespace

bool CGpuRenderer::SScreenDraw::same(const SScreenDraw& other) const {
    // The same objects: the pointers match and the older ones are still alive.
    const bool sameSurfaces = surfaceId == other.surfaceId && maskId == other.maskId &&
                              !other.surfaceAlive.expired() &&
                              (maskId == nullptr || !other.maskAlive.expired());
    // A named effect's textures may change their pixels too; such a layer never counts as unchanged.
    return layer.shaderTextures.empty() && sameSurfaces && alpha == other.alpha &&
           surfaceVersion == other.surfaceVersion && maskVersion == other.maskVersion &&
           sameMatrix(world, other.world) && sameState(layer, other.layer);
}

void CGpuRenderer::SScreenDraw::forget() {
    layer.surface.reset();
    layer.mask.reset();
    layer.shaderTextures.clear();
}

void CGpuRenderer::setDeferredComposition(bool on) {
    deferred = on;
    recording = false;
    screenDraws.clear();
    lastScreenDraws.clear();
    cachedDraws = 0;
    frameImageValid = false;
}

void CGpuRenderer::recordScreenDraw(const SLayerDrawState& layer, const CMatrix2D& world, float alpha,
                                    uint32_t changes) {
    SScreenDraw draw;
    draw.layer = layer;
    draw.world = world;
    draw.alpha = alpha;
    draw.changes = changes;
    draw.surfaceVersion = versionOf(layer.surface);
    draw.maskVersion = versionOf(layer.mask);
    draw.surfaceId = layer.surface.get();
    draw.maskId = layer.mask.get();
    draw.surfaceAlive = layer.surface;
    draw.maskAlive = layer.mask;
    draw.visible = quadBox(layer, world, draw.box);
    screenDraws.push_back(std::move(draw));
}

bool CGpuRenderer::findSmallDamage(int& left, int& top, int& right, int& bottom, size_t& firstChanged) const {
    // Whether the screen was cleared first does not matter: the frame image starts from black either way.
    if (screenDraws.size() != lastScreenDraws.size() || width <= 0 || height <= 0) {
        return false;
    }
    bool any = false;
    SBox damage{};
    firstChanged = screenDraws.size();
    auto add = [&](const SScreenDraw& draw) {
        if (!draw.visible) {
            return;
        }
        damage = any ? SBox{std::min(damage.left, draw.box.left), std::min(damage.top, draw.box.top),
                            std::max(damage.right, draw.box.right), std::max(damage.bottom, draw.box.bottom)}
                     : draw.box;
        any = true;
    };
    for (size_t i = 0; i < screenDraws.size(); ++i) {
        if (!screenDraws[i].same(lastScreenDraws[i])) {
            firstChanged = std::min(firstChanged, i);
            add(screenDraws[i]);
            add(lastScreenDraws[i]);
        }
    }
    if (!any) {
        left = top = right = bottom = 0;
        return true;
    }
    // Whole pixels, with one more on every side for the edges' filtering.
    left = std::clamp(static_cast<int>(std::floor(damage.left)) - 1, 0, width);
    top = std::clamp(static_cast<int>(std::floor(damage.top)) - 1, 0, height);
    right = std::clamp(static_cast<int>(std::ceil(damage.right)) + 1, 0, width);
    bottom = std::clamp(static_cast<int>(std::ceil(damage.bottom)) + 1, 0, height);
    const int64_t area = static_cast<int64_t>(std::max(right - left, 0)) * std::max(bottom - top, 0);
    return area * kSmallDamageShare <= static_cast<int64_t>(width) * height;
}

void CGpuRenderer::copyToScreen(const CGpuSurface& image) {
    // Targets keep row 0 first, the screen's rows go up from the bottom: the copy turns it over.
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, image.getFramebuffer());
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    gl.BlitFramebuffer(0, 0, width, height, 0, height, width, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    bindCurrentTarget();
}

bool CGpuRenderer::composeThroughFrameImage(int left, int top, int right, int bottom, size_t firstChanged) {
    if (frameImage != nullptr && (frameImage->getWidth() != width || frameImage->getHeight() != height ||
                                  frameImage->getFramebuffer() == 0)) {
        frameImage.reset();
    }
    if (frameImage == nullptr) {
        frameImageValid = false;
        // The renderer's own, referring to it without keeping it alive (as the kept image).
        frameImage =
            std::make_shared<CGpuSurface>(std::shared_ptr<CGpuRenderer>(std::shared_ptr<CGpuRenderer>(), this));
        if (frameImage->create(width, height, kSurfaceRgb, kSurfaceRenderTarget)) {
            frameImage.reset();
            return false;
        }
    }
    setRenderTarget(frameImage.get());
    if (targetSurface != frameImage.get()) {
        setRenderTarget(nullptr);
        return false;
    }
    // The image holds the last frame: only the changed block is drawn again, from a cleared block up,
    // with every layer that reaches into it. Pixels elsewhere are what those layers drew there before.
    const bool whole = !frameImageValid;
    if (!whole) {
        gl.Enable(GL_SCISSOR_TEST);
        gl.Scissor(left, top, right - left, bottom - top);
    }
    const SBox block{static_cast<float>(left), static_cast<float>(top), static_cast<float>(right),
                     static_cast<float>(bottom)};
    if (whole || right > left) {
        gl.ClearColor(0, 0, 0, 0);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        for (const SScreenDraw& draw : screenDraws) {
            if (whole || (draw.visible && draw.box.overlaps(block))) {
                drawLayerNow(draw.layer, draw.world, draw.alpha, draw.changes);
                ++composedLayers;
            }
        }
        flushBatches();
    }
    if (!whole) {
        gl.Disable(GL_SCISSOR_TEST);
    }
    frameImageValid = true;
    setRenderTarget(nullptr);
    copyToScreen(*frameImage);
    // A layer inside the kept image of unchanged layers changed: that image is made again when next used
    // (it holds the layers above the change as well, so it cannot just be cut short).
    if (firstChanged < cachedDraws) {
        cachedDraws = 0;
    }
    return true;
}

void CGpuRenderer::finishComposition() {
    // Versions as they are now: drawing may have made textures of the surfaces, which counts as nothing.
    for (SScreenDraw& draw : screenDraws) {
        draw.surfaceVersion = versionOf(draw.layer.surface);
        draw.maskVersion = versionOf(draw.layer.mask);
        draw.forget();
    }
    lastScreenDraws.swap(screenDraws);
    screenDraws.clear();
    lastScreenClear = screenClear;
}

void CGpuRenderer::composeScreen() {
    flushBatches();
    composedLayers = 0;
    const bool pendingClear = clearPending;
    clearPending = false;
    int left = 0, top = 0, right = 0, bottom = 0;
    size_t firstChanged = 0;
    // The frame image is made by the first frame that changes a small block, not by one that changes
    // nothing (a still frame is drawn the usual way from the kept image).
    if (findSmallDamage(left, top, right, bottom, firstChanged) && (frameImageValid || right > left) &&
        composeThroughFrameImage(left, top, right, bottom, firstChanged)) {
        finishComposition();
        clearPending = pendingClear;
        return;
    }
    // Drawn on the screen below: the frame image no longer holds the frame.
    frameImageValid = false;
    // The draws that match the last frame's from the bottom up can come from the kept image.
    size_t unchanged = 0;
    if (screenClear == lastScreenClear) {
        const size_t common = std::min(screenDraws.size(), lastScreenDraws.size());
        while (unchanged < common && screenDraws[unchanged].same(lastScreenDraws[unchanged])) {
            ++unchanged;
        }
    }
    if (drawCache != nullptr && (drawCache->getWidth() != width || drawCache->getHeight() != height ||
                                 drawCache->getFramebuffer() == 0)) {
        drawCache.reset();
        cachedDraws = 0;
    }
    if (cachedDraws > unchanged) {
        cachedDraws = 0;  // a layer inside the kept image changed: it is made again
    }
    if (unchanged > cachedDraws) {
        if (drawCache == nullptr) {
            // The image is the renderer's own: it refers to the renderer without keeping it alive, or the
            // two would keep each other forever.
            drawCache = std::make_shared<CGpuSurface>(
                std::shared_ptr<CGpuRenderer>(std::shared_ptr<CGpuRenderer>(), this));
            if (drawCache->create(width, height, kSurfaceRgb, kSurfaceRenderTarget)) {
                drawCache.reset();
            }
        }
        if (drawCache != nullptr) {
            setRenderTarget(drawCache.get());
            if (targetSurface == drawCache.get()) {
                if (cachedDraws == 0) {
                    gl.ClearColor(0, 0, 0, 0);
                    gl.Clear(GL_COLOR_BUFFER_BIT);
                }
                for (size_t i = cachedDraws; i < unchanged; ++i) {
                    const SScreenDraw& draw = screenDraws[i];
                    drawLayerNow(draw.layer, draw.world, draw.alpha, draw.changes);
                    ++composedLayers;
                }
                cachedDraws = unchanged;
            }
            setRenderTarget(nullptr);
        }
    }
    // The screen: the kept image, then every layer above it.
    size_t first = 0;
    if (drawCache != nullptr && cachedDraws > 0) {
        copyToScreen(*drawCache);
        first = cachedDraws;
    } else if (screenClear) {
        gl.ClearColor(0, 0, 0, 0);
        gl.Clear(GL_COLOR_BUFFER_BIT);
    }
    for (size_t i = first; i < screenDraws.size(); ++i) {
        const SScreenDraw& draw = screenDraws[i];
        drawLayerNow(draw.layer, draw.world, draw.alpha, draw.changes);
        ++composedLayers;
    }
    finishComposition();
    clearPending = pendingClear;
}

}  // namespace velmora
