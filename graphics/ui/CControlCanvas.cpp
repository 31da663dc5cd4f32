/*
 * Paints a control's pixels on the CPU into one ARGB surface from the renderer, then hands that
 * surface to a layer from the same renderer. resize must succeed before anything shows: it sets
 * width and height, which clip every fill and glyph, and present does nothing while they are zero.
 * Text goes through a font renderer over the system font in UTF-8. drawText renders each glyph
 * into a cell of a glyph page and blendCell composites that cell onto the surface. measureText and
 * measureCharacter use the same renderer and underline setting, so measured advances match drawn
 * ones.
 */
#include "graphics/ui/CControlCanvas.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/ISurface.h"
#include "graphics/display/IDisplayObject.h"
#include "graphics/layer/ILayer.h"
#include "graphics/ui/CLineEditor.h"
#include "text/CSystemFont.h"
#include "text/CTextLayerProperty.h"

namespace velmora {

namespace {

// Upper limit on each side that resize accepts.
constexpr int kMaxSide = 8192;

}  // namespace

CControlCanvas::CControlCanvas(std::shared_ptr<IGraphicsRenderer> graphics) : renderer(std::move(graphics)) {
    auto source = std::make_shared<CSystemFont>();
    font = std::make_unique<CFontRenderer>(std::vector<std::shared_ptr<CFont>>{source}, renderer);
    // Text is handed over as UTF-8 bytes, which CLineEditor walks character by character below.
    font->setEncoding(kEncodingUtf8);
    surface = renderer->createSurface();
    layer = renderer->createLayer();
}

CControlCanvas::~CControlCanvas() = default;

bool CControlCanvas::setFontSize(int pixels) {
    pixels = std::clamp(pixels, 1, 512);
    // Returns false early only when a font is already open at this size, so a first call or an
    // earlier failure always retries.
    if (pixels == fontSize && font->getCurrentFont() != nullptr) {
        return false;
    }
    fontSize = pixels;
    // The face name is stored in Shift-JIS and converted to UTF-8 once, on the first call.
    static const std::string face = shiftJisToUtf8(kDefaultFontFace);
    return font->setFont(face, pixels, false, false);
}

bool CControlCanvas::resize(int newWidth, int newHeight) {
    if (newWidth < 1 || newHeight < 1 || newWidth > kMaxSide || newHeight > kMaxSide) {
        // An out-of-range size counts as failure and leaves the old surface and size alone.
        return true;
    }
    // The surface is recreated only when the size changes or no longer matches the surface, so a
    // same-size resize just clears.
    if (newWidth != width || newHeight != height || surface->getWidth() != newWidth) {
        if (surface->create(newWidth, newHeight, kSurfaceArgb, 0)) {
            // With width and height at zero, fills, text and present all do nothing until a later
            // resize succeeds.
            width = height = 0;
            return true;
        }
        width = newWidth;
        height = newHeight;
    }
    // Every successful resize ends with all pixels transparent.
    surface->lock();
    surface->clear();
    return false;
}

void CControlCanvas::fill(uint32_t argb) {
    fillBox(SBox{0, 0, width, height}, argb);
}

void CControlCanvas::fillBox(const SBox& box, uint32_t argb) {
    // Clipped to the canvas: a box at x = -5, width 10 on a 100-wide canvas fills columns 0 to 4.
    const int x0 = std::max(0, box.x);
    const int y0 = std::max(0, box.y);
    const int x1 = std::min(width, box.x + box.width);
    const int y1 = std::min(height, box.y + box.height);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    surface->lock();
    for (int y = y0; y < y1; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(surface->getLine(y));
        if (row == nullptr) {
            return;
        }
        std::fill(row + x0, row + x1, argb);
    }
}

// Four one-pixel strips; the corners are filled twice, and a box 1 pixel wide or high comes out
// solid.
void CControlCanvas::frameBox(const SBox& box, uint32_t argb) {
    fillBox(SBox{box.x, box.y, box.width, 1}, argb);
    fillBox(SBox{box.x, box.y + box.height - 1, box.width, 1}, argb);
    fillBox(SBox{box.x, box.y, 1, box.height}, argb);
    fillBox(SBox{box.x + box.width - 1, box.y, 1, box.height}, argb);
}

float CControlCanvas::measureCharacter(const std::string& text, size_t i, size_t& length, bool underline) {
    length = CLineEditor::characterLength(text, i);
    // A byte that starts no character counts as one byte with no advance, so callers always move
    // forward.
    if (length == 0) {
        length = 1;
        return 0.0f;
    }
    // Underline is set before rendering so the advance matches what drawText produces with the
    // same flag.
    font->setUnderline(underline);
    CFontRenderer::CCharSurface cell;
    font->renderChar(cell, CLineEditor::codePoint(text, i), 0, 0, 0);
    return cell.advance;
}

float CControlCanvas::measureText(const std::string& utf8, bool underline) {
    float total = 0.0f;
    size_t i = 0;
    while (i < utf8.size()) {
        size_t length = 0;
        total += measureCharacter(utf8, i, length, underline);
        i += length;
    }
    return total;
}

float CControlCanvas::drawText(float x, int y, const std::string& utf8, uint32_t rgb, bool underline,
                               const SBox& clip) {
    font->setUnderline(underline);
    const float clipRight = static_cast<float>(std::min(clip.x + clip.width, width));
    size_t i = 0;
    while (i < utf8.size()) {
        const size_t length = CLineEditor::characterLength(utf8, i);
        // Such bytes are skipped without moving the pen, matching measureCharacter's zero advance.
        if (length == 0) {
            ++i;
            continue;
        }
        CFontRenderer::CCharSurface cell;
        font->renderChar(cell, CLineEditor::codePoint(utf8, i), rgb & 0xFFFFFF, 0, 0);
        if (x >= clipRight) {
            // Past the right edge nothing more shows; the pen still moves for the caller.
            x += cell.advance;
            i += length;
            continue;
        }
        // A glyph is blended only if its page exists and its right edge reaches past the clip's
        // left edge.
        if (cell.page != nullptr && x + cell.offsetX + cell.cell.getWidth() > static_cast<float>(clip.x)) {
            blendCell(cell, x, y, clip);
        }
        x += cell.advance;
        i += length;
    }
    // Reset so later measuring defaults to no underline.
    font->setUnderline(false);
    return x;
}

void CControlCanvas::blendCell(const CFontRenderer::CCharSurface& cell, float penX, int y, const SBox& clip) {
    ISurface& page = *cell.page;
    page.lock();
    const int cellX = static_cast<int>(cell.cell.getLeft());
    const int cellY = static_cast<int>(cell.cell.getTop());
    const int cellW = static_cast<int>(cell.cell.getWidth());
    const int cellH = static_cast<int>(cell.cell.getHeight());
    // The pen position is floored, so the glyph lands on whole pixels.
    const int dx = static_cast<int>(std::floor(penX + cell.offsetX));
    const int dy = y + static_cast<int>(std::floor(cell.offsetY));
    // The target rectangle is the cell intersected with the clip box and the canvas; source
    // coordinates follow by the same offset.
    const int x0 = std::max({dx, clip.x, 0});
    const int y0 = std::max({dy, clip.y, 0});
    const int x1 = std::min({dx + cellW, clip.x + clip.width, width});
    const int y1 = std::min({dy + cellH, clip.y + clip.height, height});
    for (int ty = y0; ty < y1; ++ty) {
        const auto* source = reinterpret_cast<const uint32_t*>(page.getLine(cellY + ty - dy));
        auto* target = reinterpret_cast<uint32_t*>(surface->getLine(ty));
        if (source == nullptr || target == nullptr) {
            return;
        }
        for (int tx = x0; tx < x1; ++tx) {
            const uint32_t s = source[cellX + tx - dx];
            const uint32_t a = s >> 24;
            if (a == 0) {
                continue;
            }
            uint32_t& d = target[tx];
            if (a == 255) {
                d = s;
                continue;
            }
            // Straight alpha over straight alpha.
            const uint32_t da = d >> 24;
            // Example: a = 128 over da = 255 gives outA = 128 + 127 = 255, and a source channel of
            // 255 over 0 gives (255 * 128) / 255 = 128.
            const uint32_t outA = a + da * (255 - a) / 255;
            if (outA == 0) {
                continue;
            }
            auto channel = [&](int shift) {
                const uint32_t sc = (s >> shift) & 0xFF;
                const uint32_t dc = (d >> shift) & 0xFF;
                return ((sc * a + dc * da * (255 - a) / 255) / outA) & 0xFF;
            };
            d = (outA << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
        }
    }
}

void CControlCanvas::present() {
    // Skipped after a failed or missing resize.
    if (width <= 0 || height <= 0) {
        return;
    }
    surface->padEdges();
    layer->setSurface(surface);
    layer->addChangeFlags(kChangeContent);
}

}  // namespace velmora
