#include "graphics/CSoftwareRenderer.h"

#include <algorithm>
#include <cstring>

#include "graphics/LayerBlend.h"
#include "graphics/PixelRoutines.h"
#include "graphics/layer/CLayer.h"
#include "platform/IWindow.h"

namespace velmora {

namespace {

// Past this many changed blocks the frame is composed whole: merging them would cost more than it saves.
constexpr size_t kMaxBlocks = 32;
// Blocks smaller than this many pixel blends are composed on the calling thread alone.
constexpr int64_t kBandedWork = 256 * 1024;
constexpr int kMinBandRows = 16;

TRect<int> blockOf(const SBlitRect& blit) {
    return TRect<int>(blit.dstX, blit.dstY, blit.width, blit.height);
}

bool overlapsOrTouches(const TRect<int>& a, const TRect<int>& b) {
    return a.getLeft() <= b.getRight() + 1 && b.getLeft() <= a.getRight() + 1 &&
           a.getTop() <= b.getBottom() + 1 && b.getTop() <= a.getBottom() + 1;
}

TRect<int> unite(const TRect<int>& a, const TRect<int>& b) {
    const int left = std::min(a.getLeft(), b.getLeft());
    const int top = std::min(a.getTop(), b.getTop());
    const int right = std::max(a.getRight(), b.getRight());
    const int bottom = std::max(a.getBottom(), b.getBottom());
    return TRect<int>(left, top, right - left + 1, bottom - top + 1);
}

bool contains(const TRect<int>& outer, const TRect<int>& inner) {
    return outer.getLeft() <= inner.getLeft() && outer.getTop() <= inner.getTop() &&
           outer.getRight() >= inner.getRight() && outer.getBottom() >= inner.getBottom();
}

// Adds a block to the list, merging it with every block it overlaps or touches.
void addBlock(std::vector<TRect<int>>& blocks, TRect<int> block) {
    if (block.getWidth() <= 0 || block.getHeight() <= 0) {
        return;
    }
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (overlapsOrTouches(blocks[i], block)) {
                block = unite(blocks[i], block);
                blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
                merged = true;
                break;
            }
        }
    }
    blocks.push_back(block);
}

uint64_t versionOf(const std::shared_ptr<ISurface>& surface) {
    // Pixels whose changes cannot be told are taken as changed every frame.
    static uint64_t unknown = 0;
    const uint64_t count = surface != nullptr ? surface->getWriteCount() : ISurface::kUnknownWriteCount;
    return count != ISurface::kUnknownWriteCount ? count : ~(++unknown);
}

// The part of a recorded blend that falls into the block, or an invalid record.
SBlitRect cut(const SBlitRect& blit, const TRect<int>& block) {
    SBlitRect part;
    const int left = std::max(blit.dstX, block.getLeft());
    const int top = std::max(blit.dstY, block.getTop());
    const int right = std::min(blit.dstX + blit.width, block.getLeft() + block.getWidth());
    const int bottom = std::min(blit.dstY + blit.height, block.getTop() + block.getHeight());
    if (right <= left || bottom <= top) {
        return part;
    }
    part.srcX = blit.srcX + (left - blit.dstX);
    part.srcY = blit.srcY + (top - blit.dstY);
    part.dstX = left;
    part.dstY = top;
    part.width = right - left;
    part.height = bottom - top;
    part.valid = true;
    return part;
}

}  // namespace

CSoftwareRenderer::CSoftwareRenderer() : renderTarget(this) {
    type = kSurfaceRgb;
}

CSoftwareRenderer::~CSoftwareRenderer() = default;

bool CSoftwareRenderer::SBlend::operator==(const SBlend& other) const {
    return source == other.source && sourceVersion == other.sourceVersion && blit.srcX == other.blit.srcX &&
           blit.srcY == other.blit.srcY && blit.dstX == other.blit.dstX && blit.dstY == other.blit.dstY &&
           blit.width == other.blit.width && blit.height == other.blit.height && mode == other.mode &&
           sourceHasAlpha == other.sourceHasAlpha && opacity == other.opacity &&
           transparentColor == other.transparentColor && replace == other.replace;
}

void CSoftwareRenderer::setDeferredComposition(bool on) {
    deferred = on;
    baseCount = 0;
    lastFirstChanged = 0;
    recording = false;
    composeAll = true;
    blends.clear();
    lastBlends.clear();
    if (on && workers == nullptr) {
        workers = std::make_unique<CRowBandWorkers>(CRowBandWorkers::defaultHelpers());
    }
}

bool CSoftwareRenderer::beginScene() {
    if (deferred) {
        recording = true;
        clearRequested = false;
        blends.clear();
    }
    return false;
}

void CSoftwareRenderer::clear() {
    if (recording) {
        clearRequested = true;
        return;
    }
    CSurface::clear();
}

void CSoftwareRenderer::present() {
    if (!recording) {
        presentAll();
        return;
    }
    recording = false;
    compose();
    if (presentWhole) {
        presentAll();
        return;
    }
    for (const TRect<int>& block : presentBlocks) {
        presentRect(block, block);
    }
}

void CSoftwareRenderer::submitBlend(const std::shared_ptr<ISurface>& source, const SBlitRect& blit,
                                    ELayerMode mode, bool sourceHasAlpha, int opacity,
                                    uint32_t transparentColor, bool replace) {
    if (source == nullptr || !blit.valid) {
        return;
    }
    if (!recording) {
        if (replace) {
            lock();
            CSurface::clear();
            blitCopy(*this, *source, blit);
        } else {
            blendLayerBlock(*this, *source, blit, mode, sourceHasAlpha, opacity, transparentColor);
        }
        return;
    }
    if (replace) {
        clearRequested = true;
    } else if (opacity <= 0) {
        return;  // leaves the target as it was
    }
    SBlend blend;
    blend.source = source;
    blend.sourceVersion = versionOf(source);
    blend.blit = blit;
    blend.mode = mode;
    blend.sourceHasAlpha = sourceHasAlpha;
    blend.opacity = opacity;
    blend.transparentColor = transparentColor;
    blend.replace = replace;
    blends.push_back(std::move(blend));
}

int CSoftwareRenderer::firstVisibleBlend(const TRect<int>& block) const {
    // Everything under an opaque layer that covers the whole block is painted over: start there.
    for (size_t i = blends.size(); i-- > 0;) {
        const SBlend& blend = blends[i];
        const bool opaque = blend.replace ||
                            (blend.mode == kLayerModeNormal && !blend.sourceHasAlpha && blend.opacity >= 255);
        if (opaque && contains(blockOf(blend.blit), block)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool CSoftwareRenderer::coversOpaque(const SBlend& blend, const TRect<int>& block) {
    const bool opaque =
        blend.replace || (blend.mode == kLayerModeNormal && !blend.sourceHasAlpha && blend.opacity >= 255);
    return opaque && contains(blockOf(blend.blit), block);
}

void CSoftwareRenderer::composeBlock(CSurface& target, const TRect<int>& block, size_t from, size_t to,
                                     EBlockStart blockStart) {
    to = std::min(to, blends.size());
    const auto composeRows = [&](const TRect<int>& rows) {
        if (blockStart != kKeepBlock) {
            target.lock();
            if (blockStart == kFromBase) {
                baseImage->lock();
            }
            const size_t bytes = static_cast<size_t>(rows.getWidth()) * 4;
            const size_t offset = static_cast<size_t>(rows.getLeft()) * 4;
            for (int y = rows.getTop(); y <= rows.getBottom(); ++y) {
                uint8_t* line = target.getLine(y);
                const uint8_t* base = blockStart == kFromBase ? baseImage->getLine(y) : nullptr;
                if (line != nullptr && blockStart == kClearBlock) {
                    std::memset(line + offset, 0, bytes);
                } else if (line != nullptr && base != nullptr) {
                    std::memcpy(line + offset, base + offset, bytes);
                }
            }
        }
        for (size_t i = from; i < to; ++i) {
            const SBlend& blend = blends[i];
            const SBlitRect part = cut(blend.blit, rows);
            if (!part.valid) {
                continue;
            }
            if (blend.replace ||
                (blend.mode == kLayerModeNormal && !blend.sourceHasAlpha && blend.opacity >= 255)) {
                blitCopy(target, *blend.source, part);
            } else {
                blendLayerBlock(target, *blend.source, part, blend.mode, blend.sourceHasAlpha, blend.opacity,
                                blend.transparentColor);
            }
        }
    };
    // The counts are of the frame's own blocks; making the kept image is not counted.
    const bool frame = &target == this;
    int64_t work = 0;
    for (size_t i = from; i < to; ++i) {
        const SBlitRect part = cut(blends[i].blit, block);
        if (part.valid) {
            work += static_cast<int64_t>(part.width) * part.height;
            composedBlends += frame ? 1 : 0;
        }
    }
    composedPixels += frame ? static_cast<int64_t>(block.getWidth()) * block.getHeight() : 0;
    const int bandCount =
        workers == nullptr || work < kBandedWork
            ? 1
            : std::min(workers->getWidth() * 2, std::max(1, block.getHeight() / kMinBandRows));
    if (bandCount <= 1) {
        composeRows(block);
        return;
    }
    workers->run(bandCount, [&](int band) {
        const int top = block.getTop() + block.getHeight() * band / bandCount;
        const int bottom = block.getTop() + block.getHeight() * (band + 1) / bandCount;
        if (bottom > top) {
            composeRows(TRect<int>(block.getLeft(), top, block.getWidth(), bottom - top));
        }
    });
}

void CSoftwareRenderer::composeBlock(const TRect<int>& block) {
    const int first = firstVisibleBlend(block);
    if (baseCount > 0 && first < static_cast<int>(baseCount)) {
        // The kept image holds the blends under baseCount exactly: only the ones above are blended.
        composeBlock(*this, block, baseCount, blends.size(), kFromBase);
        return;
    }
    composeBlock(*this, block, static_cast<size_t>(std::max(first, 0)), blends.size(),
                 clearRequested && first < 0 ? kClearBlock : kKeepBlock);
}

void CSoftwareRenderer::extendBase(size_t stable) {
    const TRect<int> whole(0, 0, width, height);
    if (baseImage != nullptr && (baseImage->getWidth() != width || baseImage->getHeight() != height)) {
        baseCount = 0;
    }
    if (stable <= baseCount) {
        return;
    }
    size_t from = baseCount;
    EBlockStart start = kKeepBlock;
    if (baseCount == 0) {
        // The kept image must not depend on an earlier frame: it starts from black when the frame is
        // cleared, or from an opaque layer over the whole screen.
        int cover = -1;
        for (size_t i = stable; i-- > 0;) {
            if (coversOpaque(blends[i], whole)) {
                cover = static_cast<int>(i);
                break;
            }
        }
        if (cover < 0 && !clearRequested) {
            return;
        }
        from = static_cast<size_t>(std::max(cover, 0));
        start = cover < 0 ? kClearBlock : kKeepBlock;
        if (baseImage == nullptr) {
            baseImage = makeSurface();
        }
        if (baseImage->getWidth() != width || baseImage->getHeight() != height) {
            if (baseImage->create(width, height, kSurfaceRgb, 0)) {
                baseImage.reset();
                return;
            }
        }
    }
    composeBlock(*baseImage, whole, from, stable, start);
    baseCount = stable;
    baseClear = clearRequested;
}

void CSoftwareRenderer::compose() {
    composedPixels = 0;
    composedBlends = 0;
    const TRect<int> whole(0, 0, width, height);
    std::vector<TRect<int>> blocks;
    // Pixels written into the back buffer by anything but composition are not in the record: compose whole.
    bool all = composeAll || clearRequested != lastClearRequested || getWriteCount() != composedVersion;
    // The first blend that differs from the last frame's: those under it are as they were.
    size_t firstChanged = 0;
    if (!composeAll && clearRequested == lastClearRequested) {
        const size_t common = std::min(blends.size(), lastBlends.size());
        while (firstChanged < common && blends[firstChanged] == lastBlends[firstChanged]) {
            ++firstChanged;
        }
        if (firstChanged == common && blends.size() != lastBlends.size()) {
            firstChanged = common;
        }
    }
    if (baseCount > firstChanged || baseClear != clearRequested) {
        baseCount = 0;  // a blend inside the kept image changed
    }
    if (!all) {
        const size_t common = std::min(blends.size(), lastBlends.size());
        for (size_t i = 0; i < common && !all; ++i) {
            if (!(blends[i] == lastBlends[i])) {
                addBlock(blocks, blockOf(lastBlends[i].blit));
                addBlock(blocks, blockOf(blends[i].blit));
                all = blocks.size() > kMaxBlocks;
            }
        }
        for (size_t i = common; i < lastBlends.size() && !all; ++i) {
            addBlock(blocks, blockOf(lastBlends[i].blit));
            all = blocks.size() > kMaxBlocks;
        }
        for (size_t i = common; i < blends.size() && !all; ++i) {
            addBlock(blocks, blockOf(blends[i].blit));
            all = blocks.size() > kMaxBlocks;
        }
    }
    if (all) {
        blocks.assign(1, whole);
    }
    for (const TRect<int>& block : blocks) {
        // Blocks of recorded blends lie inside the back buffer already; the cut only guards a resize.
        const SBlitRect inside = cut(SBlitRect{0, 0, 0, 0, width, height, true}, block);
        if (inside.valid) {
            composeBlock(TRect<int>(inside.dstX, inside.dstY, inside.width, inside.height));
        }
    }
    // Blends unchanged for two frames in a row go into the kept image, so that layers moving above them
    // cost one copy of the image plus their own blends.
    extendBase(std::min(firstChanged, lastFirstChanged));
    lastFirstChanged = firstChanged;
    // Composing locked the sources: what counts as unchanged next frame is what they hold now.
    for (SBlend& blend : blends) {
        blend.sourceVersion = versionOf(blend.source);
    }
    lastBlends.swap(blends);
    blends.clear();
    lastClearRequested = clearRequested;
    composeAll = false;
    composedVersion = getWriteCount();
    presentWhole = all;
    presentBlocks.swap(blocks);
}

bool CSoftwareRenderer::initialize(IWindow* newWindow) {
    window = newWindow;
    composeAll = true;
    if (window == nullptr) {
        return true;
    }
    int clientWidth = 0, clientHeight = 0;
    window->getClientSize(clientWidth, clientHeight);
    if (clientWidth < 1 || clientHeight < 1) {
        if (!window->isMinimized()) {
            return true;
        }
        window->restore();
        window->getClientSize(clientWidth, clientHeight);
        if (clientWidth < 1 || clientHeight < 1) {
            return true;
        }
    }
    return create(clientWidth, clientHeight, kSurfaceRgb, 0);
}

void CSoftwareRenderer::captureScreen(std::shared_ptr<ISurface> target) {
    if (recording) {
        // Asked for in the middle of a frame: what is recorded so far is composed now, the rest of the
        // frame is drawn at once, and present shows all of it.
        recording = false;
        compose();
    }
    if (target == nullptr || target->create(width, height, kSurfaceRgb, 0)) {
        return;
    }
    SBlitRect whole;
    whole.width = width;
    whole.height = height;
    whole.valid = true;
    blitCopy(*target, *this, whole);
}

std::shared_ptr<ISurface> CSoftwareRenderer::createSurface() {
    return makeSurface();
}

std::shared_ptr<ILayer> CSoftwareRenderer::createLayer() {
    return std::make_shared<CLayer>(shared_from_this());
}

std::string CSoftwareRenderer::compileShader(const std::string&, const std::string&) {
    return std::string();
}

bool CSoftwareRenderer::presentRect(const TRect<int>& destination, const TRect<int>& source) {
    const uint8_t* first = getLine(0);
    if (window == nullptr || first == nullptr) {
        return true;
    }
    // The back buffer placed so that the source block lands on the destination, then both cut to the
    // buffer's bounds (the window's client area has the same size).
    const TRect<int> bounds(0, 0, width, height);
    const TRect<int> placement(destination.getLeft() - source.getLeft(),
                               destination.getTop() - source.getTop(), width, height);
    const TRect<int> destinationClip(destination.getLeft(), destination.getTop(), destination.getWidth(),
                                     destination.getHeight());
    const SBlitRect blit = clipBlit(placement, bounds, &source, &destinationClip);
    if (!blit.valid) {
        return true;
    }
    const uint8_t* start =
        first + static_cast<size_t>(blit.srcY) * getPitch() + static_cast<size_t>(blit.srcX) * 4;
    window->presentPixels(reinterpret_cast<const uint32_t*>(start), getPitch(), blit.width, blit.height,
                          blit.dstX, blit.dstY);
    return false;
}

void CSoftwareRenderer::presentAll() {
    const uint8_t* first = getLine(0);
    if (window == nullptr || first == nullptr) {
        return;
    }
    window->presentPixels(reinterpret_cast<const uint32_t*>(first), getPitch(), width, height, 0, 0);
}

}  // namespace velmora
