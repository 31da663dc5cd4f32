// The three sources as a message layer has them: font files first, then pre-rendered files, then
// installed families.
#include <gtest/gtest.h>

#include "FontTestSupport.h"
#include "foundation/FilePaths.h"
#include "graphics/codec/CImageLoaders.h"
#include "graphics/codec/CPng.h"
#include "text/CFontRenderer.h"
#include "text/CRenderedFont.h"

namespace velmora {
namespace {

class FontListTest : public testing::SystemFontsTest {
protected:
    void SetUp() override {
        SystemFontsTest::SetUp();
        latin = fontFile("DejaVu Sans");
        if (latin.empty()) {
            GTEST_SKIP() << "the fonts that tools/install-deps installs are missing";
        }
        CFileBases::setGameFolder(VELMORA_RFT_FIXTURES);
        auto files = std::make_shared<CFileFactory>();
        auto loaders = std::make_shared<CImageLoaders>(files);
        loaders->addLoader(std::make_shared<CPng>());
        fonts = {std::make_shared<CFreeTypeFont>(files), std::make_shared<CRenderedFont>(loaders, files),
                 std::make_shared<CSystemFont>()};
        renderer = std::make_unique<CFontRenderer>(fonts, makeGraphics());
    }
    void TearDown() override {
        CFileBases::reset();
        SystemFontsTest::TearDown();
    }

    std::string latin;
    std::vector<std::shared_ptr<CFont>> fonts;
    std::unique_ptr<CFontRenderer> renderer;
};

TEST_F(FontListTest, FileThenPreRenderedThenInstalledFamily) {
    ASSERT_FALSE(renderer->setFont(latin, 24, false, false));
    EXPECT_EQ(renderer->getCurrentFont(), fonts[0]);
    ASSERT_FALSE(renderer->setFont("plain", 24, false, false));
    EXPECT_EQ(renderer->getCurrentFont(), fonts[1]);
    ASSERT_FALSE(renderer->setFont("DejaVu Sans", 24, false, false));
    EXPECT_EQ(renderer->getCurrentFont(), fonts[2]);
    // "plain" at a size without a file falls through to the families, where it is not one either.
    EXPECT_TRUE(renderer->setFont("plain", 25, false, false));
    EXPECT_EQ(renderer->getCurrentFont(), fonts[2]);

    // Each draws: the pre-rendered 'A' is a 10 x 12 image, the others are FreeType's.
    CFontRenderer::CCharSurface glyph;
    ASSERT_FALSE(renderer->setFont("plain", 24, false, false));
    renderer->renderChar(glyph, 'A', 0xFFFFFF, 0, 0);
    EXPECT_EQ(glyph.cell.getWidth(), 10);
    ASSERT_FALSE(renderer->setFont("DejaVu Sans", 24, false, false));
    renderer->renderChar(glyph, 'A', 0xFFFFFF, 0, 0);
    ASSERT_NE(glyph.page, nullptr);
    EXPECT_GT(glyph.advance, 10);
    EXPECT_EQ(glyphCache().size(), 2u);
}

}  // namespace
}  // namespace velmora
