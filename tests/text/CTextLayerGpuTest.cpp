// A page of message text drawn by the GPU renderer looks as the software renderer draws it, although the
// GPU draws the glyphs of a page in a few batched calls: glyph cells that overlap (negative kerning, ruby
// pulled into its base, outlines and shadows) keep their order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/CFileFactory.h"
#include "foundation/TextEncoding.h"
#include "graphics/CSoftwareRenderer.h"
#include "platform/null/CNullWindowSystem.h"
#include "tests/graphics/GlTestSupport.h"
#include "text/CFreeTypeFont.h"
#include "text/CLinkableTextLayer.h"
#include "text/GlyphCache.h"

namespace velmora {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 120;
// Integer blends of the software path against the GPU's float blends.
constexpr int kTolerance = 4;
const char kMonoFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// The page: two glyph pages (base text and ruby sizes), overlapping cells, every third character faded.
std::shared_ptr<CLinkableTextLayer> makePage(const std::shared_ptr<IGraphicsRenderer>& graphics, int& chars) {
    g_textEncoding = kEncodingUtf8;
    auto font = std::make_shared<CFreeTypeFont>(std::make_shared<CFileFactory>());
    auto fonts = std::make_shared<CFontRenderer>(std::vector<std::shared_ptr<CFont>>{font}, graphics);
    fonts->setEncoding(kEncodingUtf8);
    auto layer = std::make_shared<CLinkableTextLayer>(fonts, graphics);
    CTextLayerProperty& style = layer->property;
    style.face = style.rubyface = kMonoFont;
    style.size = 20;
    style.rubysize = 10;
    style.outline = 2;
    style.shadow = 2;
    style.color = 0xFF4020;
    style.outlinecolor = 0x2040FF;
    style.shadowcolor = 0x00FF00;
    style.kerning = -7;
    style.spacemiddle = -6;
    style.left = 4;
    style.top = 4;
    style.width = 310;
    style.height = 110;
    EXPECT_GE(layer->addWord("Over", "ru"), 0);
    EXPECT_GE(layer->printText("lapping glyphs[ruby]\nin a second line with"), 0);
    EXPECT_GE(layer->addWord("more", "rb"), 0);
    layer->finalizeLayout();
    chars = 0;
    for (const auto& line : layer->getLines()) {
        for (const auto& block : line->blocks) {
            for (const auto* list : {&block->textChars, &block->rubyChars}) {
                for (const auto& c : *list) {
                    c->setAlpha(chars++ % 3 == 0 ? 0.5f : 1.0f);
                }
            }
        }
    }
    return layer;
}

std::string compare(ISurface& reference, ISurface& drawn, int& inked) {
    std::ostringstream out;
    int failures = 0;
    inked = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t a = reference.getPixel({x, y});
            const uint32_t b = drawn.getPixel({x, y});
            inked += (a & 0xFFFFFF) != 0 ? 1 : 0;
            for (int shift : {0, 8, 16}) {
                if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
                    kTolerance) {
                    if (++failures <= 8) {
                        out << "(" << x << "," << y << ") software " << std::hex << (a & 0xFFFFFF) << " gpu "
                            << (b & 0xFFFFFF) << std::dec << "\n";
                    }
                    break;
                }
            }
        }
    }
    if (failures > 0) {
        out << failures << " pixels differ";
    }
    return out.str();
}

TEST(CTextLayerGpuTest, BatchedGlyphsLookAsTheSoftwareRendererDrawsThem) {
    testing::CGlTestRenderer gpu;
    if (!gpu.start(kWidth, kHeight)) {
        GTEST_SKIP() << "no OpenGL 3.3 core context here";
    }
    CNullWindowSystem windows;
    SWindowCreateInfo info;
    info.clientWidth = kWidth;
    info.clientHeight = kHeight;
    auto window = windows.createWindow(info);
    auto software = std::make_shared<CSoftwareRenderer>();
    ASSERT_FALSE(software->initialize(window.get()));
    const CMatrix2D identity;

    resetGlyphCaches();
    int chars = 0;
    auto softwarePage = makePage(software, chars);
    software->beginScene();
    software->clear();
    softwarePage->update(identity, 1.0f);
    softwarePage->draw(identity, 1.0f);
    auto reference = software->createSurface();
    software->captureScreen(reference);

    resetGlyphCaches();
    int gpuChars = 0;
    auto gpuPage = makePage(gpu.renderer, gpuChars);
    ASSERT_EQ(gpuChars, chars);
    for (const bool kept : {false, true}) {
        // Drawn at once, and as the stage draws: recorded and composed at present.
        gpu.renderer->setDeferredComposition(kept);
        gpu.renderer->beginScene();
        gpu.renderer->clear();
        gpuPage->update(identity, 1.0f);
        gpuPage->draw(identity, 1.0f);
        // A capture in the middle of a composed frame composes what was recorded, as a screenshot does.
        auto drawn = makeSurface();
        gpu.renderer->captureScreen(drawn);
        gpu.renderer->present();
        int inked = 0;
        EXPECT_EQ(compare(*reference, *drawn, inked), "") << (kept ? "composed" : "drawn at once");
        EXPECT_GT(inked, 2000) << "the page shows";
        EXPECT_GT(chars, 40);
        EXPECT_LT(gpu.renderer->getDrawCalls(), chars / 4) << "the glyphs go in batches";
    }
    resetGlyphCaches();
}

}  // namespace
}  // namespace velmora
