#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/CFileFactory.h"
#include "foundation/FilePaths.h"
#include "foundation/TextEncoding.h"
#include "graphics/codec/CImageLoaders.h"
#include "graphics/codec/CJpg.h"
#include "graphics/codec/CPng.h"
#include "graphics/codec/CPsdLoader.h"
#include "tests/graphics/ImageTestSupport.h"
#include "tests/support/NullServicesScope.h"
#include "tests/support/TestFolder.h"

namespace velmora {
namespace {

// Passes every call to a real loader and notes it as "<label>:<file name>".
class CSpyLoader : public IImageLoader {
public:
    CSpyLoader(std::string label, std::shared_ptr<IImageLoader> inner, std::vector<std::string>& log)
        : label(std::move(label)), inner(std::move(inner)), log(log) {}

    void getExtensions(std::vector<std::string>& out) override { inner->getExtensions(out); }
    bool load(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file) override {
        log.push_back(label + ":" + std::filesystem::path(file->getPath()).filename().string());
        return inner->load(target, file);
    }

private:
    std::string label;
    std::shared_ptr<IImageLoader> inner;
    std::vector<std::string>& log;
};

class CImageLoadersTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = testing::makeTestFolder("velmora_images");
        CFileBases::setGameFolder(folder.string());
        g_textEncoding = kEncodingUtf8;
        loaders = std::make_shared<CImageLoaders>(std::make_shared<CFileFactory>());
        loaders->addLoader(std::make_shared<CSpyLoader>("png", std::make_shared<CPng>(), log));
        loaders->addLoader(std::make_shared<CSpyLoader>("jpg", std::make_shared<CJpg>(), log));
        loaders->addLoader(std::make_shared<CSpyLoader>("psd", std::make_shared<CPsdLoader>(), log));
    }
    void TearDown() override {
        std::filesystem::remove_all(folder);
        CFileBases::reset();
        g_textEncoding = kEncodingShiftJis;
    }

    // A gray PNG (loads as type 0) and a colour JPEG (loads as type 1), so the result tells which was read.
    void writePng(const std::string& name) {
        CPng png;
        CPng::COutputBuffer out;
        ASSERT_FALSE(png.save(testing::makePictureSurface(4, 4, kSurfaceAlpha8), out, -1));
        testing::writeFileBelow(folder, name, std::string(out.bytes.begin(), out.bytes.begin() + out.size));
    }
    void writeJpg(const std::string& name) {
        CJpg jpg;
        std::vector<uint8_t> out;
        const int size = jpg.save(testing::makePictureSurface(4, 4, kSurfaceRgb), out, 90);
        ASSERT_GT(size, 0);
        testing::writeFileBelow(folder, name, std::string(out.begin(), out.begin() + size));
    }

    std::filesystem::path folder;
    std::shared_ptr<CImageLoaders> loaders;
    std::vector<std::string> log;
};

TEST_F(CImageLoadersTest, BareNameFindsThePngBeforeTheJpeg) {
    writePng("bg.png");
    writeJpg("bg.jpg");
    auto surface = makeSurface();
    ASSERT_FALSE(loaders->loadFile(surface, "bg"));
    EXPECT_EQ(surface->getType(), kSurfaceAlpha8);
    EXPECT_EQ(log, (std::vector<std::string>{"png:bg.png"}));
}

TEST_F(CImageLoadersTest, BareNameTriesTheExtensionsInTableOrder) {
    writeJpg("bg.JPEG");
    auto surface = makeSurface();
    ASSERT_FALSE(loaders->loadFile(surface, "bg"));
    EXPECT_EQ(surface->getType(), kSurfaceRgb);
    // "bg.jpg" is not there; "bg.jpeg" is found by the file layer's case-insensitive match.
    EXPECT_EQ(log, (std::vector<std::string>{"jpg:bg.jpeg"}));
}

TEST_F(CImageLoadersTest, ExtensionChoosesTheFirstLoaderExactly) {
    writePng("bg.PNG");
    auto surface = makeSurface();
    ASSERT_FALSE(loaders->loadFile(surface, "bg.PNG"));
    EXPECT_EQ(log, (std::vector<std::string>{"png:bg.PNG"}));
}

TEST_F(CImageLoadersTest, ContentIsProbedWhenTheExtensionLies) {
    writeJpg("a.png");
    auto surface = makeSurface();
    ASSERT_FALSE(loaders->loadFile(surface, "a.png"));
    EXPECT_EQ(surface->getType(), kSurfaceRgb);
    // The PNG loader claims the name and fails; probing then tries every loader in turn.
    EXPECT_EQ(log, (std::vector<std::string>{"png:a.png", "png:a.png", "jpg:a.png"}));
}

TEST_F(CImageLoadersTest, UnknownFileIsProbedThenItsNameWithEachExtension) {
    testing::writeFileBelow(folder, "bg.bmp", "BM not an image we read");
    writePng("bg.bmp.psd");
    auto surface = makeSurface();
    EXPECT_TRUE(loaders->loadFile(surface, "bg.bmp"));
    // Only "bg.bmp.psd" opens behind the name (twice: "PSD" matches it ignoring case), and only the loader
    // of that extension is asked; the PNG inside it is not probed for.
    EXPECT_EQ(log, (std::vector<std::string>{"png:bg.bmp", "jpg:bg.bmp", "psd:bg.bmp", "psd:bg.bmp.psd",
                                             "psd:bg.bmp.PSD"}));
}

TEST_F(CImageLoadersTest, MissingFileFails) {
    auto surface = makeSurface();
    EXPECT_TRUE(loaders->loadFile(surface, "nothing"));
    EXPECT_TRUE(log.empty());
}

TEST_F(CImageLoadersTest, ADecodeARequestToEndStoppedIsNotTriedAgain) {
    // Another loader, or the same one again, would make the whole picture's memory again before it too
    // stopped: for a large picture that alone keeps the request waiting.
    for (const char* name : {"bg.png", "bg"}) {
        writePng("bg.png");
        testing::CNullServicesScope services;
        services.services.endRequested = true;
        log.clear();
        EXPECT_TRUE(loaders->loadFile(makeSurface(), name)) << name;
        EXPECT_EQ(log, (std::vector<std::string>{"png:bg.png"})) << name;
    }
}

TEST(CImageLoaders, AddLoaderRefusesNullAndKeepsOneOfEach) {
    CImageLoaders loaders(std::make_shared<CFileFactory>());
    std::vector<std::string> log;
    auto spy = std::make_shared<CSpyLoader>("png", std::make_shared<CPng>(), log);
    EXPECT_TRUE(loaders.addLoader(nullptr));
    EXPECT_FALSE(loaders.addLoader(spy));
    EXPECT_FALSE(loaders.addLoader(spy));
    auto file = testing::memoryFile({1, 2, 3});
    EXPECT_TRUE(loaders.load(makeSurface(), file));
    EXPECT_EQ(log.size(), 1u);

    std::vector<std::string> extensions{"kept"};
    loaders.getExtensions(extensions);
    EXPECT_EQ(extensions, std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace velmora
