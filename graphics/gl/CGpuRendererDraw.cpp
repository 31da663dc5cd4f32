#include <algorithm>
#include <cmath>

#include "graphics/gl/CGpuRenderer.h"
#include "graphics/gl/CGpuSurface.h"

namespace velmora {

namespace {

constexpr int kUnitBack = 0;
constexpr int kUnitFore = 1;
constexpr int kUnitMask = 2;
constexpr int kFirstShaderUnit = 3;

// Blend group of a layer mode: on the screen and opaque targets the fixed-function blend does the work
// (groups 0 to 2); into alpha targets the pass composes over a copy of the target (groups 3 to 6).
int blendGroup(ELayerMode mode, bool alphaTarget) {
    if (alphaTarget) {
        switch (mode) {
            case kLayerModeAdd:
                return 4;
            case kLayerModeMultiply:
                return 6;
            case kLayerModeScreen:
                return 5;
            default:
                return 3;
        }
    }
    switch (mode) {
        case kLayerModeMultiply:
            return 2;
        case kLayerModeScreen:
            return 1;
        default:
            return 0;
    }
}

// Every pixel of the layer's colour becomes transparent, every other pixel opaque.
void applyColorKey(CGpuSurface& surface, uint32_t transparentColor) {
    surface.lock();
    const uint32_t key = transparentColor & 0xFFFFFFu;
    for (int y = 0; y < surface.getHeight(); ++y) {
        uint8_t* row = surface.getLine(y);
        if (row == nullptr) {
            return;
        }
        for (int x = 0; x < surface.getWidth(); ++x, row += 4) {
            const uint32_t colour = static_cast<uint32_t>(row[0]) | static_cast<uint32_t>(row[1]) << 8 |
                                    static_cast<uint32_t>(row[2]) << 16;
            row[3] = colour == key ? 0 : 0xFF;
        }
    }
    surface.useStoredAlpha();
}

}  // namespace

uint32_t CGpuRenderer::prepareColorKey(const SLayerDrawState& layer, CGpuSurface& surface, uint32_t changes) {
    if ((changes & kChangeColorKey) != 0 && layer.layerMode == kLayerModeColorKey &&
        surface.getBytesPerPixel() == 4 && !surface.isRenderTarget()) {
        applyColorKey(surface, layer.transparentColor);
        return kChangeColorKey;
    }
    return 0;
}

uint32_t CGpuRenderer::drawLayer(const SLayerDrawState& layer, const CMatrix2D& world, float alpha,
                                 uint32_t changes) {
    auto* surface = dynamic_cast<CGpuSurface*>(layer.surface.get());
    if (!ready || surface == nullptr || surface->getWidth() <= 0) {
        return 0;
    }
    if (recording && targetSurface == nullptr) {
        // The colour key rewrites the surface now; the quad is drawn when the frame is composed.
        const uint32_t consumed = prepareColorKey(layer, *surface, changes);
        recordScreenDraw(layer, world, alpha, changes & ~consumed);
        return consumed;
    }
    return drawLayerNow(layer, world, alpha, changes);
}

uint32_t CGpuRenderer::drawLayerNow(const SLayerDrawState& layer, const CMatrix2D& world, float alpha,
                                    uint32_t changes) {
    auto* surface = dynamic_cast<CGpuSurface*>(layer.surface.get());
    if (!ready || surface == nullptr || surface->getWidth() <= 0) {
        return 0;
    }
    if (targetSurface != nullptr && clearPending) {
        clear();
        clearPending = false;
    }
    if (targetSurface != nullptr) {
        targetSurface->noteDrawnInto();
    }
    uint32_t consumed = prepareColorKey(layer, *surface, changes);

    const bool alphaTarget = targetSurface != nullptr && targetSurface->getType() != kSurfaceRgb;
    auto* mask = dynamic_cast<CGpuSurface*>(layer.mask.get());
    int pass = 0;
    if (!layer.shader.empty()) {
        useShader(layer.shader);
    } else {
        restoreDefaultShader();
        const int maskKind = mask == nullptr ? 0 : (layer.maskTransitionVague < 0 ? 1 : 2);
        pass = layerEffectPass(blendGroup(layer.layerMode, alphaTarget), maskKind, layer.negative,
                               layer.grayscale, (layer.colorMultiply & 0xFFFFFFu) != 0xFFFFFFu);
    }
    const CGlProgram* program = currentProgram(pass);
    if (program == nullptr) {
        return consumed;
    }

    // Size and clip: the clipped block is drawn at the layer's origin.
    float w = static_cast<float>(surface->getWidth());
    float h = static_cast<float>(surface->getHeight());
    float l = 0.0f, t = 0.0f;
    const TRect<float>& clip = layer.clipRect;
    if (clip.getWidth() > 0 && clip.getHeight() > 0) {
        if (!(w > clip.getLeft() && h > clip.getTop() && clip.getRight() >= 0 && clip.getBottom() >= 0)) {
            return consumed;
        }
        l = std::max(clip.getLeft(), 0.0f);
        t = std::max(clip.getTop(), 0.0f);
        w = std::min(w, clip.getRight() + 1) - l;
        h = std::min(h, clip.getBottom() + 1) - t;
    }

    const GLuint foreTexture = surface->getTexture();
    if (foreTexture == 0) {
        return consumed;
    }
    useProgram(*program);
    bindTexture(kUnitFore, foreTexture);
    if (mask != nullptr) {
        bindTexture(kUnitMask, mask->getTexture());
    }
    if (!layer.shader.empty()) {
        int unit = kFirstShaderUnit;
        for (const auto& [name, texture] : layer.shaderTextures) {
            auto* gpuTexture = dynamic_cast<CGpuSurface*>(texture.get());
            if (gpuTexture == nullptr || !program->isSampler(name)) {
                continue;
            }
            bindTexture(unit, gpuTexture->getTexture());
            program->setInt(name, unit);
            ++unit;
        }
    }
    gl.Uniform1f(program->getLocation(CGlProgram::kUniformAlpha), alpha);
    gl.Uniform1f(program->getLocation(CGlProgram::kUniformMaskTransitionVague),
                 static_cast<float>(layer.maskTransitionVague) / 255.0f);
    gl.Uniform1f(program->getLocation(CGlProgram::kUniformMaskTransitionStep),
                 static_cast<float>(layer.maskTransitionStep) / 255.0f);
    gl.Uniform3f(program->getLocation(CGlProgram::kUniformColorMultiply),
                 static_cast<float>((layer.colorMultiply >> 16) & 0xFF) / 255.0f,
                 static_cast<float>((layer.colorMultiply >> 8) & 0xFF) / 255.0f,
                 static_cast<float>(layer.colorMultiply & 0xFF) / 255.0f);
    if (!layer.shader.empty()) {
        for (const auto& [name, values] : layer.shaderConstants) {
            program->setFloats(name, values);
        }
    }
    // Target pixels to clip space; an offscreen target's rows go up the framebuffer so that its texture
    // keeps row 0 first, the screen's go down.
    const float targetWidth =
        static_cast<float>(targetSurface != nullptr ? targetSurface->getWidth() : width);
    const float targetHeight =
        static_cast<float>(targetSurface != nullptr ? targetSurface->getHeight() : height);
    const GLint screenToClip = program->getLocation(CGlProgram::kUniformScreenToClip);
    if (targetSurface != nullptr) {
        gl.Uniform4f(screenToClip, 2.0f / targetWidth, 2.0f / targetHeight, -1.0f, -1.0f);
    } else {
        gl.Uniform4f(screenToClip, 2.0f / targetWidth, -2.0f / targetHeight, -1.0f, 1.0f);
    }

    // The quad's corners under the world matrix. GL samples at pixel centres already, so the half-pixel
    // shift a pre-transformed quad needs elsewhere does not apply.
    const float corners[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    const float allocatedWidth = static_cast<float>(surface->getAllocatedWidth());
    const float allocatedHeight = static_cast<float>(surface->getAllocatedHeight());
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
        SVertex& vertex = vertices[static_cast<size_t>(i)];
        world.transformPoint(corners[i][0], corners[i][1], vertex.x, vertex.y);
        vertex.u1 = (l + corners[i][0]) / allocatedWidth;
        vertex.v1 = (t + corners[i][1]) / allocatedHeight;
        vertex.u0 = vertex.x / targetWidth;
        vertex.v0 = vertex.y / targetHeight;
        minX = i == 0 ? vertex.x : std::min(minX, vertex.x);
        minY = i == 0 ? vertex.y : std::min(minY, vertex.y);
        maxX = i == 0 ? vertex.x : std::max(maxX, vertex.x);
        maxY = i == 0 ? vertex.y : std::max(maxY, vertex.y);
    }
    gl.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    gl.BufferSubData(GL_ARRAY_BUFFER, 0, sizeof(vertices), vertices.data());

    if (alphaTarget) {
        // The pass reads what the target holds under the quad from a copy of that block.
        const int left = static_cast<int>(std::floor(minX)) - 1;
        const int top = static_cast<int>(std::floor(minY)) - 1;
        const int right = static_cast<int>(std::ceil(maxX)) + 1;
        const int bottom = static_cast<int>(std::ceil(maxY)) + 1;
        if (targetSurface->copyToBackTexture(left, top, right - left, bottom - top)) {
            return consumed;
        }
        bindTexture(kUnitBack, targetSurface->getTexture());
        gl.Disable(GL_BLEND);
        gl.DrawArrays(GL_TRIANGLE_FAN, 0, 4);
        targetSurface->invalidateBackTexture();
        return consumed;
    }
    switch (layer.layerMode) {
        case kLayerModeNormal:
        case kLayerModeColorKey:
            gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            break;
        case kLayerModeAdd:
            gl.BlendFunc(GL_SRC_ALPHA, GL_ONE);
            break;
        case kLayerModeMultiply:
            gl.BlendFunc(GL_ZERO, GL_SRC_COLOR);
            break;
        case kLayerModeScreen:
            gl.BlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ONE);
            break;
        default:
            break;  // as the previous draw left it
    }
    gl.Enable(GL_BLEND);
    gl.DrawArrays(GL_TRIANGLE_FAN, 0, 4);
    return consumed;
}

}  // namespace velmora
