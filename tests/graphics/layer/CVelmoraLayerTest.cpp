/*
 * Checks CVelmoraLayer nodes against a cache of images whose files all decode to fixed solid
 * colours, so each expected pixel and script variable can be worked out by hand. SetUp resets the
 * tween registries and builds a CSurfaceManager over CImageLoaders with the file factory and
 * loader defined here. TearDown resets the registries again so tween ids do not carry into the
 * next test. Each imageLeaf call takes one use of a cached image. The tests count those uses to
 * see when a node gives them back or copies pixels before editing them.
 */
#include <gtest/gtest.h>

#include <functional>

#include "foundation/CFileFactory.h"
#include "graphics/CSurfaceManager.h"
#include "graphics/codec/CImageLoaders.h"
#include "graphics/tween/TTween.h"
#include "graphics/tween/TweenRegistry.h"
#include "script/CVariables.h"
#include "tests/graphics/layer/LayerTestSupport.h"

namespace velmora {
namespace {

// Files that open under any name but "missing...".
class CAnyFile : public CFile {
public:
    bool open(const char* name) override {
        path = name;
        // open reports failure with true. rfind from position 0 can only match at the start, so
        // names that begin with "missing" fail and every other name opens.
        return path.rfind("missing", 0) == 0;
    }
};

class CAnyFileFactory : public CFileFactory {
public:
    std::shared_ptr<CFile> create() override { return std::make_shared<CAnyFile>(); }
};

// "*.img" decodes to 4 x 4 ARGB pixels of 0x80102030; "*.rgb" to opaque 0xFF405060.
class CSolidLoader : public IImageLoader {
public:
    void getExtensions(std::vector<std::string>& out) override { out = {"img", "rgb"}; }
    bool load(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file) override {
        // The path decides the format: a path containing ".rgb" gives an opaque RGB surface, and
        // any other gives ARGB.
        const bool opaque = file->getPath().find(".rgb") != std::string::npos;
        // create returns true on failure, and the loader passes that failure on.
        if (target->create(4, 4, opaque ? kSurfaceRgb : kSurfaceArgb, 0)) {
            return true;
        }
        target->lock();
        target->fill(opaque ? 0xFF405060u : 0x80102030u);
        // false is the success value, returned once the surface is filled.
        return false;
    }
};

class CVelmoraLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetTweenRegistries();
        auto loaders = std::make_shared<CImageLoaders>(std::make_shared<CAnyFileFactory>());
        loaders->addLoader(std::make_shared<CSolidLoader>());
        // Images are requested by name from this manager. Its use counts and its in-use and
        // retained sets are what the tests read.
        images = std::make_shared<CSurfaceManager>(nullptr, loaders, 1 << 20);
    }
    void TearDown() override { resetTweenRegistries(); }

    // A leaf showing a cached image (one use of it).
    std::shared_ptr<CVelmoraLayer> imageLeaf(const std::string& name) {
        auto layer = scene.renderer->createLayer();
        // getSurface adds one use of the cached image. The node built around this layer owns that
        // use and must give it back when destroyed.
        layer->setSurface(images->getSurface(name));
        return std::make_shared<CVelmoraLayer>(scene.renderer, images, layer);
    }

    std::map<std::string, std::string> variables(ILayer& page) {
        CVariables store;
        // Writes the page's properties under the prefix "p.", then flattens the store into an
        // ordered map so the whole set compares in one EXPECT_EQ.
        CVelmoraLayer::writePropertiesToVariables(page, store, "p.");
        std::map<std::string, std::string> out;
        store.copyTo(out);
        return out;
    }

    testing::CLayerScene scene;
    std::shared_ptr<CSurfaceManager> images;
};

TEST_F(CVelmoraLayerTest, TagParametersSetTheBackPageAndReadBackAsScriptVariables) {
    auto node = imageLeaf("a.img");
    // The values are chosen to show conversions: top -3.5 reads back as -3, rotate -450 as -90, an
    // empty reversex as 1, screen as mode 4 and 0x8080FF as 8421631. The constant list drops
    // "missing", which has no parameter of its own, and the empty j becomes one value, 0.
    node->setProperties({{"left", "12"}, {"top", "-3.5"}, {"alpha", "128"}, {"xscale", "50"}, {"yscale", "29"},
                         {"rotate", "-450"}, {"reversex", ""}, {"clip", "1,2,3,4"}, {"layermode", "screen"},
                         {"colormultiply", "0x8080FF"}, {"shader", "glow"}, {"visible", "0"},
                         {"shaderconstant", "k,missing,j"}, {"k", "0.5,2"}, {"j", ""}});
    EXPECT_EQ(node->getLeft(), 0.0f) << "the fore page waits for the flip";
    node->flip();
    auto vars = variables(*node->getForeProperties());
    // width and height follow the clip 1,2,3,4 (3 by 4), while surfacewidth and surfaceheight are
    // the 4 x 4 image.
    const std::map<std::string, std::string> expected{
        {"p.left", "12"}, {"p.top", "-3"}, {"p.width", "3"}, {"p.height", "4"}, {"p.alpha", "128"},
        {"p.anchorx", "0"}, {"p.anchory", "0"}, {"p.xscale", "50"}, {"p.yscale", "29"}, {"p.rotate", "-90"},
        {"p.reversex", "1"}, {"p.reversey", "0"}, {"p.visible", "0"}, {"p.surfacewidth", "4"},
        {"p.surfaceheight", "4"}, {"p.clip", "1,2,3,4"}, {"p.layermode", "4"}, {"p.negative", "0"},
        {"p.grayscale", "0"}, {"p.colormultiply", "8421631"}, {"p.shader", "glow"},
        {"p.shaderconstant.size", "2"}, {"p.shaderconstant.0.name", "k"},
        {"p.shaderconstant.0.data.size", "2"}, {"p.shaderconstant.0.data.0", "0.5"},
        {"p.shaderconstant.0.data.1", "2"}, {"p.shaderconstant.1.name", "j"},
        {"p.shaderconstant.1.data.size", "1"}, {"p.shaderconstant.1.data.0", "0"},
        {"p.clickablethreshold", "0"}, {"p.draggable", "0"}, {"p.dragarea", "0,0,0,0"}};
    EXPECT_EQ(vars, expected);
}

TEST_F(CVelmoraLayerTest, ParametersThatDoNotFitChangeNothing) {
    auto node = imageLeaf("a.img");
    // The first call sets valid values. The second gives a mode with no word, a clip of three
    // numbers and reversey 0, and none of them may change what is set.
    node->setProperties({{"layermode", "add"}, {"clip", "5,5,5,5"}});
    node->setProperties({{"layermode", "colorkey"}, {"clip", "1,2,3"}, {"reversey", "0"}});
    node->flip();
    EXPECT_EQ(node->getLayerMode(), kLayerModeAdd) << "the colour-key mode has no word";
    EXPECT_EQ(node->getClipRect(), TRect<float>(5, 5, 5, 5));
    EXPECT_FALSE(node->isReverseY());
}

TEST_F(CVelmoraLayerTest, ANodeGivesItsImagesBackOnceAndStopsItsTweens) {
    auto node = imageLeaf("a.img");
    ISurface* image = node->getSurface().get();
    // A second use of the same cache entry, so the count starts at 2: one for the node and one
    // here.
    auto other = images->getSurface("a.img");  // a second use, held by someone else
    // Separating the back page from the fore leaves two pages holding the image while the node
    // took a single use.
    node->editBackProperties()->setLeft(5);    // two pages showing one image
    float last = -1.0f;
    // The tween runs over 100 and 2000 pass later, so it would have reached its end and set last
    // had it still been registered.
    const int id = registerTween(new TTween<float>([&last](float v) { last = v; }, 0.0f, 1.0f, 100, 0));
    node->addTweenId(id);
    ASSERT_EQ(images->getUseCount(image), 2);
    node.reset();
    EXPECT_EQ(images->getUseCount(image), 1) << "one use given back, not one per page";
    updateTweens(2000);
    EXPECT_EQ(last, -1.0f) << "the tween was stopped without a last value";
    EXPECT_EQ(findTween(id), nullptr);
}

TEST_F(CVelmoraLayerTest, EditingSharedPixelsGivesTheNodeAPrivateCopy) {
    auto node = imageLeaf("a.rgb");
    auto other = imageLeaf("a.rgb");
    ASSERT_EQ(node->getSurface(), other->getSurface());
    // editPixels returns an empty string on success and a message otherwise. Because the image is
    // shared, the node first gets its own copy.
    EXPECT_EQ(node->editPixels({{"mode", "negative"}}), "");
    EXPECT_NE(node->getSurface(), other->getSurface());
    // Negative turns each colour channel c into 255 - c and keeps alpha: 0x40, 0x50 and 0x60
    // become 0xBF, 0xAF and 0x9F.
    EXPECT_EQ(node->getSurface()->getPixel({1, 1}), 0xFFBFAF9Fu);
    EXPECT_EQ(other->getSurface()->getPixel({1, 1}), 0xFF405060u) << "the other layer keeps its image";
    // Now the node's own: edited in place.
    ISurface* own = node->getSurface().get();
    // The copy now belongs to the node alone, so a second negative works in place and brings back
    // the original colours.
    EXPECT_EQ(node->editPixels({{"mode", "negative"}}), "");
    EXPECT_EQ(node->getSurface().get(), own);
    EXPECT_EQ(own->getPixel({0, 0}), 0xFF405060u);
}

TEST_F(CVelmoraLayerTest, AnImageNobodyElseShowsIsEditedInPlaceAndLeavesTheCache) {
    auto node = imageLeaf("b.img");
    ISurface* image = node->getSurface().get();
    EXPECT_EQ(node->editPixels({{"mode", "gray"}}), "");
    EXPECT_EQ(node->getSurface().get(), image);
    // Pixels edited in place no longer match the file, so the image must leave both cache sets, or
    // a later getSurface would hand out the edited pixels.
    EXPECT_EQ(images->surfacesInUse().count("b.img"), 0u);
    EXPECT_EQ(images->retainedSurfaces().count("b.img"), 0u);
    auto fresh = images->getSurface("b.img");
    EXPECT_NE(fresh.get(), image) << "a later load reads the file again";
}

TEST_F(CVelmoraLayerTest, ColourFiltersFollowTheirPixelRules) {
    struct SCase {
        CParamMap params;
        uint32_t before;
        uint32_t after;
    };
    // Worked: multiply with 80FF00 over 0x808080 gives (0x80 x 0x80) >> 8 = 0x40 and (0x80 x 0xFF)
    // >> 8 = 0x7F, with alpha kept at 0x7F. With six digits, add is opaque, so 0x80 + 0xFF and
    // 0xF0 + 0x10 clamp at 0xFF. An unknown mode leaves the pixel and reports no error.
    const SCase cases[] = {
        {{{"mode", "negative"}}, 0x80102030, 0x80EFDFCF},
        {{{"mode", "gray"}}, 0x80FF0000, 0x804C4C4C},                   // trunc(255 x 0.298912)
        {{{"mode", "sepia"}}, 0x80FFFFFF, 0x80EFC790},                  // e = 255: 239, 199, 144
        {{{"mode", "add"}, {"color", "102030"}}, 0x80F01020, 0xFFFF3050},  // six digits: opaque, alpha saturates
        {{{"mode", "add"}, {"color", "01020304"}}, 0x10000000, 0x11020304},
        {{{"mode", "add"}, {"color", "0x00001"}}, 0x10000000, 0x10000001},  // seven characters: as written
        {{{"mode", "multiply"}, {"color", "80FF00"}}, 0x7F808080, 0x7F407F00},
        {{{"mode", "unknown"}}, 0x12345678, 0x12345678},
    };
    for (const SCase& c : cases) {
        // A fresh 2 x 2 surface per case. A group node serves because applyColorFilter takes the
        // surface as an argument.
        auto surface = scene.solid(2, 2, kSurfaceArgb, c.before);
        auto node = scene.group();
        EXPECT_EQ(node->applyColorFilter(*surface, c.params), "");
        EXPECT_EQ(surface->getPixel({1, 1}), c.after) << c.params.find("mode")->second;
    }
}

TEST_F(CVelmoraLayerTest, BlendingAnImageDrawsItAtItsPlaceOrReportsAMissingOne) {
    auto node = imageLeaf("c.rgb");
    // The file fails to open (CAnyFile's "missing" rule), so the error text comes back and the
    // image is left as it was.
    EXPECT_EQ(node->editPixels({{"mode", "blend"}, {"file", "missing.img"}}),
              "指定されたファイルは見つからないか、非対応形式です。");
    // d.img is the semi-transparent 0x80102030 image, placed with its corner at (2, 3).
    EXPECT_EQ(node->editPixels({{"mode", "blend"}, {"file", "d.img"}, {"left", "2"}, {"top", "3"}}), "");
    ISurface& pixels = *node->getSurface();
    // (1, 1) lies outside the area blended from (2, 3), so it keeps c.rgb's colour. At (2, 3), red
    // is 0x40 + (128 x (0x10 - 0x40)) >> 8 = 0x40 - 24 = 0x28, and green and blue likewise give
    // 0x38 and 0x48.
    EXPECT_EQ(pixels.getPixel({1, 1}), 0xFF405060u);
    // 0x80102030 blended over 0x405060 with alpha 0x80: d + (128 (s - d)) >> 8
    EXPECT_EQ(pixels.getPixel({2, 3}) & 0xFFFFFF, 0x283848u);
    EXPECT_EQ(images->surfacesInUse().count("d.img"), 0u) << "the blended image is only borrowed";
    auto empty = scene.group();
    // A group has no surface of its own, so the edit returns the no-surface message instead of an
    // empty string.
    EXPECT_EQ(empty->editPixels({{"mode", "negative"}}), "このレイヤーにはサーフェイスがありません。");
}

TEST_F(CVelmoraLayerTest, SuspendedDraggingComesBackOnlyWhereItWas) {
    auto root = scene.group();
    auto knob = imageLeaf("k.img");
    auto still = imageLeaf("s.img");
    knob->setDraggable(true);
    root->setChild("ui.knob", knob);
    root->setChild("still", still);
    // Suspending turns dragging off in the nodes that had it, including the one under the dotted
    // id. Resuming turns it back on only in those nodes, so still, which never had it, stays off.
    root->suspendDragging(true);
    EXPECT_FALSE(knob->isDraggable());
    // Editing the back page between suspend and resume must not lose the knob's saved state.
    knob->editBackProperties();
    root->suspendDragging(false);
    EXPECT_TRUE(knob->isDraggable());
    EXPECT_FALSE(still->isDraggable());
}

TEST_F(CVelmoraLayerTest, EventsOfAGroupAreSwitchedInEveryChild) {
    auto root = scene.group();
    auto a = imageLeaf("a.img");
    auto b = imageLeaf("b.img");
    root->setChild("a", a);
    root->setChild("g.b", b);
    // Switching an event on a group reaches every child, including the one under the dotted id
    // g.b. Other event kinds keep their state.
    root->setEventEnabled(ILayer::Click, false);
    EXPECT_FALSE(a->isEventEnabled(ILayer::Click));
    EXPECT_FALSE(b->isEventEnabled(ILayer::Click));
    EXPECT_TRUE(a->isEventEnabled(ILayer::Rollover));
}

TEST_F(CVelmoraLayerTest, ADirectNodeEditsItsForePage) {
    auto layer = scene.renderer->createLayer();
    // The leading true makes a direct node: its back page is the renderer layer itself, so changes
    // show without a flip.
    auto node = std::make_shared<CVelmoraLayer>(true, scene.renderer, images, layer);
    EXPECT_EQ(node->editBackProperties(), layer);
    node->setProperties({{"left", "9"}});
    EXPECT_EQ(node->getLeft(), 9.0f);
}

}  // namespace
}  // namespace velmora
