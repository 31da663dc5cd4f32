// The GPU renderer's composed frames: the screen's layers recorded between beginScene and present, and the
// kept image of the layers under the first changed one.
#include "graphics/gl/CGpuRenderer.h"
#include "graphics/gl/CGpuSurface.h"

namespace velmora {

namespace {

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
    screenDraws.push_back(std::move(draw));
}

void CGpuRenderer::composeScreen() {
    flushBatches();
    composedLayers = 0;
    const bool pendingClear = clearPending;
    clearPending = false;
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
        // Targets keep row 0 first, the screen's rows go up from the bottom: the copy turns it over.
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, drawCache->getFramebuffer());
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        gl.BlitFramebuffer(0, 0, width, height, 0, height, width, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        bindCurrentTarget();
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
    // Versions as they are now: drawing may have made textures of the surfaces, which counts as nothing.
    for (SScreenDraw& draw : screenDraws) {
        draw.surfaceVersion = versionOf(draw.layer.surface);
        draw.maskVersion = versionOf(draw.layer.mask);
        draw.forget();
    }
    lastScreenDraws.swap(screenDraws);
    screenDraws.clear();
    lastScreenClear = screenClear;
    clearPending = pendingClear;
}

}  // namespace velmora
