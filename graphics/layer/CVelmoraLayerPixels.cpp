// Colour filters on a layer's image and the pixel edits of the layer tags.
#include <algorithm>
#include <cstring>

#include "foundation/Numbers.h"
#include "foundation/SystemServices.h"
#include "graphics/CSurfaceManager.h"
#include "graphics/PixelRoutines.h"
#include "graphics/layer/CAnimationLayer.h"
#include "graphics/layer/CVelmoraLayer.h"

namespace velmora {

namespace {

// Failure texts returned by editPixels and applyColorFilter; an empty string from those methods
// means success.
const char kFrameWithoutSurface[] = "このアニメーションレイヤーにはサーフェイスが含まれていないフレームがあります。";
const char kFrameNotEditable[] = "このアニメーションレイヤーにはピクセル操作できないフレームがあります。";
const char kNoSurface[] = "このレイヤーにはサーフェイスがありません。";
const char kNotEditable[] = "このレイヤーはピクセル操作できません。";
const char kFileNotFound[] = "指定されたファイルは見つからないか、非対応形式です。";
const char kEconomized[] =
    "この画像は別のレイヤーに economize=\"1\" で読み込まれているため、使用できません。";

// Missing keys yield a default-constructed value, so filters read absent parameters as empty.
CParamValue param(const CParamMap& params, const char* key) {
    auto found = params.find(key);
    return found != params.end() ? found->second : CParamValue();
}

// "color" as 0xAARRGGBB: six digits, or eight with a "0x" prefix, are an opaque colour.
uint32_t filterColor(const std::string& text) {
    // Only the digit count decides opacity: "FF0000" becomes 0xFFFF0000, "0xFF0000" is likewise
    // forced opaque, and an eight-digit "80FF0000" keeps its own alpha 0x80.
    uint32_t value = strtoul32(text.c_str(), nullptr, 16);
    const bool prefixed = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (text.size() == 6 || (text.size() == 8 && prefixed)) {
        value |= 0xFF000000u;
    }
    return value;
}

// Runs f on every pixel (B, G, R, A bytes) of a 32-bit surface; coverage surfaces have no colour to filter.
// A request to end stops it where it is (the caller does not keep the half-filtered image).
template <typename F>
void forEachPixel(ISurface& surface, F f) {
    // Surfaces without four bytes per pixel are left untouched, and applyColorFilter still reports
    // success for them.
    if (surface.getBytesPerPixel() != 4) {
        return;
    }
    // The surface is locked before getLine is read; a null row ends the walk early.
    surface.lock();
    for (int y = 0; y < surface.getHeight(); ++y) {
        if (isEndRequested()) {
            return;
        }
        uint8_t* row = surface.getLine(y);
        if (row == nullptr) {
            return;
        }
        for (int x = 0; x < surface.getWidth(); ++x, row += 4) {
            f(row);
        }
    }
}

}  // namespace

std::string CVelmoraLayer::applyColorFilter(ISurface& surface, const CParamMap& params) {
    const std::string& mode = param(params, "mode");
    if (mode == "negative") {
        forEachPixel(surface, [](uint8_t* p) {
            // Inverts blue, green and red only; alpha is kept.
            for (int i = 0; i < 3; ++i) {
                p[i] = static_cast<uint8_t>(255 - p[i]);
            }
        });
    } else if (mode == "gray") {
        forEachPixel(surface, [](uint8_t* p) {
            // Luma weights on G, R and B summing to about 1.0, so white stays 255; the float is
            // truncated, not rounded.
            const float v = static_cast<float>(p[1]) * 0.586611f + static_cast<float>(p[2]) * 0.298912f +
                            static_cast<float>(p[0]) * 0.114478f;
            const auto gray = static_cast<uint8_t>(static_cast<int>(v));
            p[0] = p[1] = p[2] = gray;
        });
    } else if (mode == "sepia") {
        forEachPixel(surface, [](uint8_t* p) {
            const float e = static_cast<float>(p[2]) * 0.298912f + static_cast<float>(p[1]) * 0.586611f +
                            static_cast<float>(p[0]) * 0.114478f;
            // Scales the luma by 240, 200 and 145 over 256 for R, G and B, so a white pixel
            // becomes roughly (239, 199, 144).
            p[2] = static_cast<uint8_t>(static_cast<int>(e * 240.0f) >> 8);
            p[1] = static_cast<uint8_t>(static_cast<int>(e * 200.0f) >> 8);
            p[0] = static_cast<uint8_t>(static_cast<int>(e * 145.0f) >> 8);
        });
    } else if (mode == "add") {
        const uint32_t color = filterColor(param(params, "color"));
        forEachPixel(surface, [color](uint8_t* p) {
            // All four bytes, alpha included, are added and clamped at 255; an opaque colour
            // therefore makes every pixel fully opaque.
            for (int i = 0; i < 4; ++i) {
                p[i] = static_cast<uint8_t>(std::min(255u, p[i] + ((color >> (8 * i)) & 0xFFu)));
            }
        });
    } else if (mode == "multiply") {
        const uint32_t color = filterColor(param(params, "color"));
        forEachPixel(surface, [color](uint8_t* p) {
            for (int i = 0; i < 3; ++i) {
                // Multiplies each colour byte by the matching colour byte and shifts by 8, so a
                // factor of 0xFF gives p*255/256 (255 becomes 254). Alpha is not changed.
                p[i] = static_cast<uint8_t>((p[i] * ((color >> (8 * i)) & 0xFFu)) >> 8);
            }
        });
    } else if (mode == "blend") {
        std::shared_ptr<ISurface> image;
        if (surfaceManager != nullptr) {
            // The "file" parameter names the image looked up in the surface manager; with no
            // manager the lookup is skipped and the file-not-found text is returned.
            image = surfaceManager->getSurface(param(params, "file"));
            // Only borrowed for this call: the local pointer keeps it.
            if (image != nullptr) {
                surfaceManager->release(image.get());
            }
        }
        if (image == nullptr) {
            return kFileNotFound;
        }
        image->lock();
        // A locked image with no readable first row yields the economized text rather than being
        // blended.
        if (image->getLine(0) == nullptr) {
            return kEconomized;
        }
        // "left" and "top" place the image on the target; clipBlit keeps only the overlapping
        // part.
        const int x = atoi32(param(params, "left").c_str());
        const int y = atoi32(param(params, "top").c_str());
        const SBlitRect blit = clipBlit(TRect<int>(x, y, image->getWidth(), image->getHeight()),
                                        TRect<int>(0, 0, surface.getWidth(), surface.getHeight()));
        if (!blit.valid) {
            // An image lying wholly outside the target is not an error: nothing is drawn and
            // success is returned.
            return std::string();
        }
        surface.lock();
        const ESurfaceType to = surface.getType();
        const ESurfaceType from = image->getType();
        // The blit routine is chosen by target and source types; any other pair of types draws
        // nothing and still returns success.
        if (to == kSurfaceRgb && from == kSurfaceRgb) {
            blitCopy(surface, *image, blit);
        } else if (to == kSurfaceRgb && from == kSurfaceArgb) {
            blitAlpha(surface, *image, blit);
        } else if (to == kSurfaceArgb && from == kSurfaceRgb) {
            blitOpaqueToAlpha(surface, *image, blit);
        } else if (to == kSurfaceArgb && from == kSurfaceArgb) {
            blitAlphaToAlpha(surface, *image, blit);
        }
    }
    return std::string();
}

std::shared_ptr<ISurface> CVelmoraLayer::makePrivate(const std::shared_ptr<ISurface>& surface, ILayer& owner) {
    if (surfaceManager != nullptr) {
        // Gives back this node's own use first; if no other user remains, the cached surface is
        // taken out of the cache and edited in place instead of copied.
        surfaceManager->release(surface.get());
        if (surfaceManager->getUseCount(surface.get()) == 0) {
            // Nobody else shows it: it leaves the cache and is edited where it is.
            surfaceManager->dropRetained(surface.get());
            return surface;
        }
    } else {
        return surface;
    }
    std::shared_ptr<ISurface> copy = renderer->createSurface();
    // A non-zero result from create is taken as failure, and the caller then reports the layer as
    // not editable.
    if (copy->create(surface->getWidth(), surface->getHeight(), surface->getType(), 0)) {
        return nullptr;
    }
    copy->lock();
    // Copies width times bytes per pixel from each row, leaving out any row padding. Any row that
    // cannot be read aborts the copy with null.
    const size_t rowBytes = static_cast<size_t>(surface->getWidth()) * surface->getBytesPerPixel();
    for (int y = 0; y < surface->getHeight(); ++y) {
        const uint8_t* from = surface->getLine(y);
        uint8_t* to = copy->getLine(y);
        if (from == nullptr || to == nullptr) {
            return nullptr;
        }
        std::memcpy(to, from, rowBytes);
    }
    // padEdges runs after all rows are copied.
    copy->padEdges();
    // A new surface drops the mask: it is the same for the copy.
    const std::shared_ptr<ISurface> mask = owner.getMask();
    owner.setSurface(copy);
    if (mask != nullptr) {
        owner.setMask(mask);
    }
    return copy;
}

namespace {

int64_t pixelsOf(const std::shared_ptr<ISurface>& surface) {
    // Widened to 64 bits before multiplying; for example three 800x600 frames give 1,440,000
    // pixels.
    return surface != nullptr ? int64_t{surface->getWidth()} * surface->getHeight() : 0;
}

}  // namespace

int64_t CVelmoraLayer::countEditPixels() const {
    if (kind == kLeaf) {
        // Only a leaf whose fore holder is an animation counts its frames; groups and other leaves
        // count the node's own surface, or 0 when there is none.
        if (auto* animation = dynamic_cast<CAnimationLayer*>(pageHolders[foreHolder].get())) {
            int64_t pixels = 0;
            for (const auto& [time, frame] : animation->getFrames()) {
                if (frame != nullptr) {
                    pixels += pixelsOf(frame->getSurface());
                }
            }
            return pixels;
        }
    }
    return pixelsOf(getSurface());
}

std::string CVelmoraLayer::editPixels(const CParamMap& params) {
    if (kind == kLeaf) {
        if (auto* animation = dynamic_cast<CAnimationLayer*>(pageHolders[foreHolder].get())) {
            for (const auto& [time, frame] : animation->getFrames()) {
                if (frame == nullptr) {
                    continue;  // the end of the cycle
                }
                const std::shared_ptr<ISurface> surface = frame->getSurface();
                if (surface == nullptr) {
                    return kFrameWithoutSurface;
                }
                // Each frame is checked before it is filtered. A frame that fails returns at once,
                // and frames already filtered keep their changes.
                surface->lock();
                if (surface->getLine(0) == nullptr) {
                    return kFrameNotEditable;
                }
                // The frame itself is the owner, so a private copy replaces that frame's surface
                // and not the node's.
                const std::shared_ptr<ISurface> own = makePrivate(surface, *frame);
                if (own == nullptr) {
                    return kFrameNotEditable;
                }
                const std::string error = applyColorFilter(*own, params);
                if (!error.empty()) {
                    return error;
                }
                frame->addChangeFlags(kChangeContent);
            }
            addChangeFlags(kChangeContent);
            return std::string();
        }
    }
    const std::shared_ptr<ISurface> surface = getSurface();
    if (surface == nullptr) {
        return kNoSurface;
    }
    surface->lock();
    if (surface->getLine(0) == nullptr) {
        return kNotEditable;
    }
    // Here the node is the owner, so a copy is set on the node through its ILayer interface.
    const std::shared_ptr<ISurface> own = makePrivate(surface, *this);
    if (own == nullptr) {
        return kNotEditable;
    }
    const std::string error = applyColorFilter(*own, params);
    // The pixels changed behind the same surface: both pages draw them again.
    addChangeFlags(kChangeContent);
    return error;
}

}  // namespace velmora
