/*
 * Draws one layer's surface as a textured quad on the screen or on an offscreen target. drawLayer
 * either records the quad for later composition of the screen or hands it to drawLayerNow, which
 * picks a shader pass, writes the quad's four corners into the shared vertices array, and then
 * queues the quad into a batch or draws it at once. queueQuad groups quads that share texture,
 * program, mode and colour multiply, as long as keeping their order allows it. flushBatches draws
 * those groups and runs before every immediate draw, so that layers still reach the target in the
 * order they were given.
 */
#include <algorithm>
#include <cmath>

#include "graphics/gl/CGpuRenderer.h"
#include "graphics/gl/CGpuSurface.h"

namespace velmora {

namespace {

// Texture units: the copy of the target under the quad (alpha targets only), the layer's surface,
// and its mask. A named effect's own textures take units from kFirstShaderUnit up.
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
            // Normal, colour key and any other mode share group 3.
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
    // Only the low 24 bits are compared, so the key's top byte plays no part; row bytes 0x10,
    // 0x20, 0x30 make 0x302010.
    const uint32_t key = transparentColor & 0xFFFFFFu;
    for (int y = 0; y < surface.getHeight(); ++y) {
        uint8_t* row = surface.getLine(y);
        if (row == nullptr) {
            return;
        }
        // Steps 4 bytes per pixel; prepareColorKey calls this only for 4-byte surfaces.
        for (int x = 0; x < surface.getWidth(); ++x, row += 4) {
            const uint32_t colour = static_cast<uint32_t>(row[0]) | static_cast<uint32_t>(row[1]) << 8 |
                                    static_cast<uint32_t>(row[2]) << 16;
            // The fourth byte is overwritten, so whatever alpha the pixel held before is lost.
            row[3] = colour == key ? 0 : 0xFF;
        }
    }
    // From here on the surface is drawn with the alpha just written.
    surface.useStoredAlpha();
}

}  // namespace

// Rewrites the surface only when the change flag is set, the layer is in colour-key mode, the
// surface has 4 bytes per pixel and is not a render target. It returns kChangeColorKey as the
// consumed bit, or 0.
uint32_t CGpuRenderer::prepareColorKey(const SLayerDrawState& layer, CGpuSurface& surface, uint32_t changes) {
    if ((changes & kChangeColorKey) != 0 && layer.layerMode == kLayerModeColorKey &&
        surface.getBytesPerPixel() == 4 && !surface.isRenderTarget()) {
        applyColorKey(surface, layer.transparentColor);
        return kChangeColorKey;
    }
    return 0;
}

// Returns the bits of changes that were used up, so the caller can clear them.
uint32_t CGpuRenderer::drawLayer(const SLayerDrawState& layer, const CMatrix2D& world, float alpha,
                                 uint32_t changes) {
    auto* surface = dynamic_cast<CGpuSurface*>(layer.surface.get());
    if (!ready || surface == nullptr || surface->getWidth() <= 0) {
        return 0;
    }
    if (recording && targetSurface == nullptr) {
        // The colour key rewrites the surface now; the quad is drawn when the frame is composed.
        const uint32_t consumed = prepareColorKey(layer, *surface, changes);
        // The consumed bit is removed from what is recorded, so replaying the draw does not key
        // the surface again.
        recordScreenDraw(layer, world, alpha, changes & ~consumed);
        return consumed;
    }
    return drawLayerNow(layer, world, alpha, changes);
}

// Gives the part of the surface to draw. A clip with zero width or height means the whole surface.
// With a 100x50 surface and a clip of left 10, top 5, right 29, bottom 14 it yields left 10, top
// 5, width min(100, 30) - 10 = 20 and height min(50, 15) - 5 = 10.
bool CGpuRenderer::clippedBlock(const SLayerDrawState& layer, float& left, float& top, float& width,
                                float& height) {
    width = static_cast<float>(layer.surface->getWidth());
    height = static_cast<float>(layer.surface->getHeight());
    left = 0.0f;
    top = 0.0f;
    const TRect<float>& clip = layer.clipRect;
    if (clip.getWidth() > 0 && clip.getHeight() > 0) {
        // False when the clip lies wholly outside the surface: left or top at or past the far
        // edge, or right or bottom below zero.
        if (!(width > clip.getLeft() && height > clip.getTop() && clip.getRight() >= 0 && clip.getBottom() >= 0)) {
            return false;
        }
        left = std::max(clip.getLeft(), 0.0f);
        top = std::max(clip.getTop(), 0.0f);
        width = std::min(width, clip.getRight() + 1) - left;
        height = std::min(height, clip.getBottom() + 1) - top;
    }
    return true;
}

// The axis-aligned bounds of the clipped block's corners under the world matrix. False when there
// is no surface or the clip removes it.
bool CGpuRenderer::quadBox(const SLayerDrawState& layer, const CMatrix2D& world, SBox& box) {
    float l = 0.0f, t = 0.0f, w = 0.0f, h = 0.0f;
    if (layer.surface == nullptr || !clippedBlock(layer, l, t, w, h)) {
        return false;
    }
    const float corners[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    for (int i = 0; i < 4; ++i) {
        float x = 0.0f, y = 0.0f;
        world.transformPoint(corners[i][0], corners[i][1], x, y);
        box.left = i == 0 ? x : std::min(box.left, x);
        box.top = i == 0 ? y : std::min(box.top, y);
        box.right = i == 0 ? x : std::max(box.right, x);
        box.bottom = i == 0 ? y : std::max(box.bottom, y);
    }
    return true;
}

uint32_t CGpuRenderer::drawLayerNow(const SLayerDrawState& layer, const CMatrix2D& world, float alpha,
                                    uint32_t changes) {
    auto* surface = dynamic_cast<CGpuSurface*>(layer.surface.get());
    if (!ready || surface == nullptr || surface->getWidth() <= 0) {
        return 0;
    }
    // A clear queued for an offscreen target is done before its first draw.
    if (targetSurface != nullptr && clearPending) {
        clear();
        clearPending = false;
    }
    if (targetSurface != nullptr) {
        targetSurface->noteDrawnInto();
    }
    uint32_t consumed = prepareColorKey(layer, *surface, changes);

    // The screen is never an alpha target; any offscreen type other than kSurfaceRgb is.
    const bool alphaTarget = targetSurface != nullptr && targetSurface->getType() != kSurfaceRgb;
    auto* mask = dynamic_cast<CGpuSurface*>(layer.mask.get());
    int pass = 0;
    if (!layer.shader.empty()) {
        useShader(layer.shader);
    } else {
        restoreDefaultShader();
        // Mask kind 0 means no mask, 1 a negative maskTransitionVague, and 2 any other value.
        const int maskKind = mask == nullptr ? 0 : (layer.maskTransitionVague < 0 ? 1 : 2);
        // The last flag is set when the RGB part of the colour multiply is not white; its top byte
        // is ignored.
        pass = layerEffectPass(blendGroup(layer.layerMode, alphaTarget), maskKind, layer.negative,
                               layer.grayscale, (layer.colorMultiply & 0xFFFFFFu) != 0xFFFFFFu);
    }
    const CGlProgram* program = currentProgram(pass);
    // Without a program nothing is drawn, but a colour key already applied is still reported as
    // consumed.
    if (program == nullptr) {
        return consumed;
    }
    // The fixed-function blend composes batched quads in their order; into an alpha target each quad
    // reads what the one before it left, so it is drawn alone.
    const bool batched = layer.shader.empty() && mask == nullptr && !alphaTarget &&
                         (layer.layerMode == kLayerModeNormal || layer.layerMode == kLayerModeAdd ||
                          layer.layerMode == kLayerModeMultiply || layer.layerMode == kLayerModeScreen);

    // Size and clip: the clipped block is drawn at the layer's origin.
    float l = 0.0f, t = 0.0f, w = 0.0f, h = 0.0f;
    if (!clippedBlock(layer, l, t, w, h)) {
        return consumed;
    }

    if (!batched) {
        // A quad drawn at once must land after the queued ones, so the queues are drawn first.
        flushBatches();
    }
    // May upload the surface's new pixels, which draws the queues first.
    const GLuint foreTexture = surface->getTexture();
    if (foreTexture == 0) {
        return consumed;
    }

    // The quad's corners under the world matrix. GL samples at pixel centres already, so the half-pixel
    // shift a pre-transformed quad needs elsewhere does not apply.
    const float targetWidth =
        static_cast<float>(targetSurface != nullptr ? targetSurface->getWidth() : width);
    const float targetHeight =
        static_cast<float>(targetSurface != nullptr ? targetSurface->getHeight() : height);
    const float corners[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    const float allocatedWidth = static_cast<float>(surface->getAllocatedWidth());
    const float allocatedHeight = static_cast<float>(surface->getAllocatedHeight());
    SBox box{};
    for (int i = 0; i < 4; ++i) {
        SVertex& vertex = vertices[static_cast<size_t>(i)];
        world.transformPoint(corners[i][0], corners[i][1], vertex.x, vertex.y);
        // Texture coordinates are taken over the allocated size, which can exceed the surface
        // size: a clip left of 10 on an allocated width of 128 starts at u = 10/128.
        vertex.u1 = (l + corners[i][0]) / allocatedWidth;
        vertex.v1 = (t + corners[i][1]) / allocatedHeight;
        // Position within the target, scaled to 0..1; it is used to sample the copy of the target.
        vertex.u0 = vertex.x / targetWidth;
        vertex.v0 = vertex.y / targetHeight;
        // Per-quad alpha goes into a uniform when drawn at once, or into these vertices when
        // queued.
        vertex.alpha = 1.0f;
        box.left = i == 0 ? vertex.x : std::min(box.left, vertex.x);
        box.top = i == 0 ? vertex.y : std::min(box.top, vertex.y);
        box.right = i == 0 ? vertex.x : std::max(box.right, vertex.x);
        box.bottom = i == 0 ? vertex.y : std::max(box.bottom, vertex.y);
    }
    if (batched) {
        queueQuad(*program, foreTexture, layer, alpha, box);
        return consumed;
    }

    useProgram(*program);
    bindTexture(kUnitFore, foreTexture);
    if (mask != nullptr) {
        bindTexture(kUnitMask, mask->getTexture());
    }
    if (!layer.shader.empty()) {
        // Only textures that the program declares as samplers take a unit. Units are handed out in
        // the order of the map and skip the entries that are not used.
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
    setColorMultiply(*program, layer.colorMultiply);
    if (!layer.shader.empty()) {
        for (const auto& [name, values] : layer.shaderConstants) {
            program->setFloats(name, values);
        }
    }
    setScreenToClip(*program);
    gl.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    // The four corners overwrite the start of the shared vertex buffer.
    gl.BufferSubData(GL_ARRAY_BUFFER, 0, sizeof(vertices), vertices.data());

    if (alphaTarget) {
        // The pass reads what the target holds under the quad from a copy of that block.
        const int left = static_cast<int>(std::floor(box.left)) - 1;
        const int top = static_cast<int>(std::floor(box.top)) - 1;
        const int right = static_cast<int>(std::ceil(box.right)) + 1;
        const int bottom = static_cast<int>(std::ceil(box.bottom)) + 1;
        if (targetSurface->copyToBackTexture(left, top, right - left, bottom - top)) {
            // A true result from the copy ends the draw without drawing.
            return consumed;
        }
        bindTexture(kUnitBack, targetSurface->getTexture());
        // Blending is off because the pass itself composes the quad over the copied block.
        gl.Disable(GL_BLEND);
        gl.DrawArrays(GL_TRIANGLE_FAN, 0, 4);
        ++drawCalls;
        // The copy no longer matches the target once this quad is drawn.
        targetSurface->invalidateBackTexture();
        return consumed;
    }
    setBlend(layer.layerMode);
    gl.DrawArrays(GL_TRIANGLE_FAN, 0, 4);
    ++drawCalls;
    return consumed;
}

// Splits 0xRRGGBB into three 0..1 floats: 0x80FF00 gives about 0.502, 1 and 0.
void CGpuRenderer::setColorMultiply(const CGlProgram& program, uint32_t colorMultiply) {
    gl.Uniform3f(program.getLocation(CGlProgram::kUniformColorMultiply),
                 static_cast<float>((colorMultiply >> 16) & 0xFF) / 255.0f,
                 static_cast<float>((colorMultiply >> 8) & 0xFF) / 255.0f,
                 static_cast<float>(colorMultiply & 0xFF) / 255.0f);
}

// Maps a pixel to clip space as x * 2 / width - 1. On the screen y is negated and shifted by +1
// instead, so with a height of 600, y = 0 maps to 1 and y = 600 maps to -1.
void CGpuRenderer::setScreenToClip(const CGlProgram& program) {
    // Target pixels to clip space; an offscreen target's rows go up the framebuffer so that its texture
    // keeps row 0 first, the screen's go down.
    const GLint screenToClip = program.getLocation(CGlProgram::kUniformScreenToClip);
    if (targetSurface != nullptr) {
        gl.Uniform4f(screenToClip, 2.0f / static_cast<float>(targetSurface->getWidth()),
                     2.0f / static_cast<float>(targetSurface->getHeight()), -1.0f, -1.0f);
    } else {
        gl.Uniform4f(screenToClip, 2.0f / static_cast<float>(width), -2.0f / static_cast<float>(height),
                     -1.0f, 1.0f);
    }
}

void CGpuRenderer::setBlend(ELayerMode mode) {
    switch (mode) {
        case kLayerModeNormal:
        case kLayerModeColorKey:
            // Colour key shares normal blending, since its transparency is already in the alpha
            // channel.
            gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            break;
        case kLayerModeAdd:
            gl.BlendFunc(GL_SRC_ALPHA, GL_ONE);
            break;
        case kLayerModeMultiply:
            // The destination is multiplied by the source colour.
            gl.BlendFunc(GL_ZERO, GL_SRC_COLOR);
            break;
        case kLayerModeScreen:
            // src * (1 - dst) + dst.
            gl.BlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ONE);
            break;
        default:
            break;  // as the previous draw left it
    }
    // Blending is turned on for every mode, including those that keep the previous function.
    gl.Enable(GL_BLEND);
}

// Scans every open batch. The last one with the same texture, program, mode and colour multiply
// becomes the target. The quad is blocked if its box overlaps any queued box of a batch with a
// different key, or after 512 box tests.
void CGpuRenderer::queueQuad(const CGlProgram& program, GLuint texture, const SLayerDrawState& layer,
                             float alpha, const SBox& box) {
    // Past this many box tests a quad is not worth sorting into a queue: the queues are drawn instead.
    constexpr size_t kMaxTests = 512;
    SBatch* target = nullptr;
    size_t tests = 0;
    bool blocked = false;
    for (size_t i = 0; i < openBatches && !blocked; ++i) {
        SBatch& batch = batches[i];
        if (batch.texture == texture && batch.program == &program && batch.mode == layer.layerMode &&
            batch.colorMultiply == layer.colorMultiply) {
            target = &batch;
            // A matching batch is not tested for overlap, since its quads share one draw.
            continue;
        }
        // The batch's overall bounds let most batches skip the test of each box.
        if (!batch.bounds.overlaps(box)) {
            continue;
        }
        for (const SBox& other : batch.boxes) {
            if (++tests > kMaxTests || other.overlaps(box)) {
                blocked = true;
                break;
            }
        }
    }
    constexpr size_t kMaxQueues = 8;
    // Nine keys cannot be open at once; an unmatched quad with eight queues open draws them all
    // first.
    if (blocked || (target == nullptr && openBatches == kMaxQueues)) {
        flushBatches();
        target = nullptr;
    }
    if (target == nullptr) {
        // Batch entries past openBatches are reused, keeping their vectors' storage.
        if (openBatches == batches.size()) {
            batches.emplace_back();
        }
        target = &batches[openBatches++];
        target->texture = texture;
        target->program = &program;
        target->mode = layer.layerMode;
        target->colorMultiply = layer.colorMultiply;
        target->vertices.clear();
        target->boxes.clear();
        target->bounds = box;
    }
    // The fan's corners become two triangles, 0-1-2 and 0-2-3, so batches can use GL_TRIANGLES.
    for (size_t corner : {0, 1, 2, 0, 2, 3}) {
        SVertex vertex = vertices[corner];
        // Alpha travels per vertex because a batch mixes layers; flushBatches sets the alpha
        // uniform to 1.
        vertex.alpha = alpha;
        target->vertices.push_back(vertex);
    }
    target->boxes.push_back(box);
    target->bounds.left = std::min(target->bounds.left, box.left);
    target->bounds.top = std::min(target->bounds.top, box.top);
    target->bounds.right = std::max(target->bounds.right, box.right);
    target->bounds.bottom = std::max(target->bounds.bottom, box.bottom);
}

void CGpuRenderer::flushBatches() {
    if (openBatches == 0) {
        return;
    }
    // Taken first: nothing drawn here may queue again.
    const size_t count = openBatches;
    openBatches = 0;
    if (!ready) {
        // When the renderer is not ready, the queued quads are dropped.
        return;
    }
    gl.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    for (size_t i = 0; i < count; ++i) {
        const SBatch& batch = batches[i];
        useProgram(*batch.program);
        bindTexture(kUnitFore, batch.texture);
        // Alpha 1 leaves each vertex's alpha as the only factor.
        gl.Uniform1f(batch.program->getLocation(CGlProgram::kUniformAlpha), 1.0f);
        setColorMultiply(*batch.program, batch.colorMultiply);
        setScreenToClip(*batch.program);
        // A fresh store each time: the driver need not wait for the draws still reading the last one.
        gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(batch.vertices.size() * sizeof(SVertex)),
                      batch.vertices.data(), GL_STREAM_DRAW);
        setBlend(batch.mode);
        gl.DrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(batch.vertices.size()));
        ++drawCalls;
    }
}

}  // namespace velmora
