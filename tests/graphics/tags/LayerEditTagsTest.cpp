// "lyevent", "lydrag", "lyedit" and "lysave" run by the engine on small games: the handlers and what the
// layer histories keep of them, drags from the pointer, pixel edits redone by a load, and layer images
// written as PNG files that stay inside the save folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "foundation/FilePaths.h"
#include "graphics/CSurface.h"
#include "graphics/codec/CPng.h"
#include "tests/graphics/ImageTestSupport.h"
#include "tests/graphics/tags/EventTagTestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using testing::installLayerStandIn;
using testing::layerAt;
using testing::makeLayer;
using testing::run;

// Passed to tapKey, press and release as the button that the click handler and the drag react to.
constexpr int kLeftButton = 1;
// These messages are matched as substrings of log lines, so each must match the engine's logged
// text exactly.
const char kLayerNotFound[] = "指定されたレイヤーが見つかりません。";
const char kNoSurface[] = "このレイヤーにはサーフェイスがありません。";
const char kNotEditable[] = "このレイヤーはピクセル操作できません。";
const char kOutside[] = "セーブフォルダの外にはファイルを書き込めません。";

// A surface whose pixels cannot be reached (as a texture-only image).
class CUnreachableSurface : public CSurface {
public:
    // Every row comes back null, so the layer owns a surface but no pixels can be reached through
    // it; the "hidden" lysave case expects kNotEditable because of this.
    uint8_t* getLine(int) override { return nullptr; }
};

// Each test gets a freshly booted game that is parked at the script's first [stop]; a handler that
// jumps to *top shows up as the "hit-top" line in the log.
class LayerEditTags : public ::testing::Test {
protected:
    void SetUp() override {
        game = std::make_unique<CEngineHarness>(
            std::initializer_list<std::pair<const std::string, std::string>>{
                {"main.iet", "[stop]\n*top\n[debugprint data=hit-top]\n[stop]\n"}},
            testing::kLayerGameIni);
        // boot returns false when it succeeds, so the fixture stops at once on a failed boot.
        ASSERT_FALSE(game->boot());
        installLayerStandIn(game->engine());
        game->step();
    }

    CVelmora& engine() { return game->engine(); }
    CSaveData& data() { return engine().getSaveData(); }

    // Flattens a layer's records, oldest first, as "name:type:mode"; for example, a click init
    // record reads "lyevent:click:init".
    std::vector<std::string> history(const std::string& id) {
        std::vector<std::string> names;
        for (const CScriptBlock& b : data().tagHistory[id]) {
            names.push_back(b.name + ":" + b.getParam("type") + ":" + b.getParam("mode"));
        }
        return names;
    }

    // The decoded pixels of a PNG file of the save folder; null when it does not decode.
    std::shared_ptr<CSurface> readSavedImage(const std::string& name) {
        // Names are taken relative to the save folder, so "shots/deep/a.bmp" is looked up inside
        // it.
        const fs::path path = fs::path(CFileBases::getSaveFolder()) / name;
        if (!fs::exists(path)) {
            return nullptr;
        }
        auto surface = makeSurface();
        // load reports failure with a true result, so any file that does not decode yields null,
        // as a missing file does.
        if (CPng().load(surface, testing::memoryFile(testing::readBytes(path.string())))) {
            return nullptr;
        }
        return surface;
    }

    std::unique_ptr<CEngineHarness> game;
};

TEST_F(LayerEditTags, LyeventKeepsTheLatestInitPerTypeAndResetForgetsIt) {
    makeLayer(engine(), "b", 0, 0, 20, 20);
    run(engine(), "lyevent", {{"id", "b"}, {"type", "click"}, {"mode", "init"}, {"label", "top"}});
    run(engine(), "lyevent",
        {{"id", "b"}, {"type", "click"}, {"mode", "init"}, {"label", "top"}, {"x", "2"}});
    // The handler jumps.
    engine().getStage().flip();
    // The point (5, 5) lies inside the 20 x 20 layer at the origin, but a step with the pointer
    // alone must not run the click handler.
    game->inputDevice().cursorX = 5;
    game->inputDevice().cursorY = 5;
    game->step();
    EXPECT_FALSE(game->logContains("hit-top"));
    game->tapKey(kLeftButton);
    game->step();
    EXPECT_TRUE(game->logContains("hit-top"));

    run(engine(), "lyevent", {{"id", "b"}, {"type", "rollover"}, {"mode", "init"}, {"label", "top"}});
    // Records of different types sit side by side, in the order they were made.
    EXPECT_EQ(history("b"), (std::vector<std::string>{"lyevent:click:init", "lyevent:rollover:init"}));
    EXPECT_EQ(data().tagHistory["b"][0].getParam("x"), "2");

    // "reset" takes the handler and every record that would bring one back at a load.
    run(engine(), "setonclick", {{"id", "b"}, {"label", "top"}});
    run(engine(), "lyevent", {{"id", "b"}, {"type", "click"}, {"mode", "reset"}});
    EXPECT_FALSE(layerAt(engine(), "b")->getEventHandler(ILayer::Click));
    EXPECT_EQ(history("b"), (std::vector<std::string>{"lyevent:rollover:init"}));

    // Unknown ids, types and modes do nothing.
    run(engine(), "lyevent", {{"id", "none"}, {"type", "click"}, {"mode", "init"}});
    // "wheel" is not a known type and "start" is not a known mode, so neither call adds a record;
    // the one left is rollover.
    run(engine(), "lyevent", {{"id", "b"}, {"type", "wheel"}, {"mode", "init"}});
    run(engine(), "lyevent", {{"id", "b"}, {"type", "click"}, {"mode", "start"}});
    EXPECT_FALSE(layerAt(engine(), "b")->getEventHandler(ILayer::Click));
    EXPECT_EQ(data().tagHistory.count("none"), 0u);
    EXPECT_EQ(history("b").size(), 1u);
}

TEST_F(LayerEditTags, DisableReachesEveryDescendantAndEnableOnTheGroupTakesItBack) {
    makeLayer(engine(), "a.b.c", 0, 0, 4, 4);
    makeLayer(engine(), "a.d", 0, 0, 4, 4);
    // The second disable is sent to prove it does not duplicate: every node, including the
    // implicit group "a.b", keeps exactly one record, and that record names the node itself.
    run(engine(), "lyevent", {{"id", "a"}, {"type", "click"}, {"mode", "disable"}});
    run(engine(), "lyevent", {{"id", "a"}, {"type", "click"}, {"mode", "disable"}});
    for (const char* id : {"a", "a.b", "a.b.c", "a.d"}) {
        EXPECT_EQ(history(id), std::vector<std::string>{"lyevent:click:disable"}) << id;
        EXPECT_EQ(data().tagHistory[id][0].getParam("id"), id);
    }
    EXPECT_FALSE(layerAt(engine(), "a.b.c")->isEventEnabled(ILayer::Click));
    // enable on the group clears the disable records of all four nodes, not only the record on
    // "a".
    run(engine(), "lyevent", {{"id", "a"}, {"type", "click"}, {"mode", "enable"}});
    for (const char* id : {"a", "a.b", "a.b.c", "a.d"}) {
        EXPECT_TRUE(history(id).empty()) << id;
    }
    EXPECT_TRUE(layerAt(engine(), "a.b.c")->isEventEnabled(ILayer::Click));

    // "init" on an image layer enables its events again.
    run(engine(), "lyevent", {{"id", "a.d"}, {"type", "click"}, {"mode", "disable"}});
    run(engine(), "lyevent", {{"id", "a.d"}, {"type", "click"}, {"mode", "init"}, {"label", "top"}});
    EXPECT_TRUE(layerAt(engine(), "a.d")->isEventEnabled(ILayer::Click));
    EXPECT_EQ(history("a.d"), std::vector<std::string>{"lyevent:click:init"});
}

TEST_F(LayerEditTags, LydragDragsADraggableLayerFromThePointer) {
    auto knob = makeLayer(engine(), "knob", 10, 10, 8, 8);
    knob->setDraggable(true);
    engine().getStage().flip();
    // The button goes down at (100, 100), outside the 8 x 8 knob at (10, 10); lydrag still grabs
    // the knob from there.
    game->inputDevice().cursorX = 100;
    game->inputDevice().cursorY = 100;
    game->inputDevice().press(kLeftButton);
    game->step();
    run(engine(), "lydrag", {{"id", "knob"}});
    // The pointer moves by (+30, -10), and the knob moves by the same amount: 10 + 30 = 40 and 10
    // - 10 = 0.
    game->inputDevice().cursorX = 130;
    game->inputDevice().cursorY = 90;
    game->step();
    EXPECT_EQ(knob->getLeft(), 40.0f);
    EXPECT_EQ(knob->getTop(), 0.0f);
    game->inputDevice().release(kLeftButton);
    game->step();
    // After the button is released, the drag state is read on the fore properties, which must be a
    // CLayer.
    auto holder = std::dynamic_pointer_cast<CLayer>(knob->getForeProperties());
    ASSERT_NE(holder, nullptr);
    EXPECT_FALSE(holder->isDragging());
    run(engine(), "lydrag", {{"id", "none"}});
    EXPECT_TRUE(game->logContains(kLayerNotFound));
}

TEST_F(LayerEditTags, SuccessfulEditsAreRecordedAndALoadRedoesThem) {
    run(engine(), "lyc", {{"id", "pic"}});
    run(engine(), "lyedit", {{"id", "pic"}, {"mode", "negative"}});
    // Failed edits are left out of the history, so "pic" keeps two records: the lyc and the
    // negative at index 1.
    run(engine(), "lyedit", {{"id", "pic"}, {"mode", "blend"}, {"file", "none.png"}});  // fails
    EXPECT_TRUE(game->logContains("指定されたファイルは見つからないか、非対応形式です。"));
    run(engine(), "lyedit", {{"id", "none"}, {"mode", "negative"}});
    EXPECT_TRUE(game->logContains(kLayerNotFound));
    ASSERT_EQ(data().tagHistory["pic"].size(), 2u);
    EXPECT_EQ(data().tagHistory["pic"][1].getParam("mode"), "negative");
    // The negative leaves alpha alone and turns each colour channel 0x80 into 0xFF - 0x80 = 0x7F.
    EXPECT_EQ(layerAt(engine(), "pic")->getSurface()->getPixel({3, 3}), 0xFF7F7F7Fu);

    data().save(true, true, "slot.dat");
    run(engine(), "lyedit", {{"id", "pic"}, {"mode", "negative"}});
    EXPECT_EQ(layerAt(engine(), "pic")->getSurface()->getPixel({3, 3}), 0xFF808080u);
    ASSERT_FALSE(data().load("slot.dat", true));
    ASSERT_NE(layerAt(engine(), "pic"), nullptr);
    EXPECT_EQ(layerAt(engine(), "pic")->getSurface()->getPixel({3, 3}), 0xFF7F7F7Fu);
    EXPECT_EQ(data().tagHistory["pic"].size(), 2u);
}

TEST_F(LayerEditTags, LysaveWritesTheLayersPixelsAsPng) {
    // The 6 x 4 layer is filled with 0x80FF2010, a colour whose alpha is below 0xFF, so the check
    // shows that alpha survives the PNG round trip.
    auto layer = makeLayer(engine(), "pic", 0, 0, 6, 4, 0x80FF2010);
    layer->getSurface()->getLine(1)[4 * 2 + 1] = 0x77;  // pixel (2, 1) gets green 0x77
    // A bare name gets ".png" added; a name that already has an extension, even ".bmp", keeps it,
    // and missing subfolders are made. Both files hold PNG data.
    run(engine(), "lysave", {{"id", "pic"}, {"file", "shot"}});
    run(engine(), "lysave", {{"id", "pic"}, {"file", "shots/deep/a.bmp"}});
    for (const char* name : {"shot.png", "shots/deep/a.bmp"}) {
        auto image = readSavedImage(name);
        ASSERT_NE(image, nullptr) << name;
        EXPECT_EQ(image->getWidth(), 6);
        EXPECT_EQ(image->getHeight(), 4);
        EXPECT_EQ(image->getPixel({0, 0}), 0x80FF2010u) << name;
        EXPECT_EQ(image->getPixel({2, 1}), 0x80FF7710u) << name;
    }
    // Saving again replaces the file and leaves no temporary one behind.
    layer->getSurface()->fill(0xFF000000);
    run(engine(), "lysave", {{"id", "pic"}, {"file", "shot"}});
    EXPECT_EQ(readSavedImage("shot.png")->getPixel({2, 1}), 0xFF000000u);
    // Only the top level of the save folder is searched for names that contain ".tmp".
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(CFileBases::getSaveFolder())) {
        files += entry.path().filename().string().find(".tmp") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(files, 0u);
    EXPECT_FALSE(game->logContains(kOutside));
}

TEST_F(LayerEditTags, LysaveRefusesLayersWithoutPixelsAndNamesOutsideTheSaveFolder) {
    makeLayer(engine(), "pic", 0, 0, 2, 2);
    makeLayer(engine(), "group.child", 0, 0, 2, 2);
    auto hidden = makeLayer(engine(), "hidden", 0, 0, 2, 2);
    auto unreachable = std::make_shared<CUnreachableSurface>();
    // create also reports success as false; the surface is then put on "hidden" in place of its
    // own.
    ASSERT_FALSE(unreachable->create(2, 2, kSurfaceArgb, 0));
    hidden->setSurface(unreachable);

    const fs::path save = CFileBases::getSaveFolder();
    // "away" is a link that leads to a sibling folder outside the save folder, while "near" is a
    // link that leads to "inner" inside it.
    const fs::path outside = save.parent_path() / (save.filename().string() + "-outside");
    fs::create_directories(outside);
    fs::create_symlink(outside, save / "away");
    fs::create_directories(save / "inner");
    fs::create_symlink(save / "inner", save / "near");

    const struct {
        const char* id;
        const char* file;
        const char* message;
    } cases[] = {
        {"none", "x", kLayerNotFound},
        {"group", "x", kNoSurface},
        {"hidden", "x", kNotEditable},
        {"pic", "../x", kOutside},
        {"pic", "a/../../x", kOutside},
        {"pic", "..\\x", kOutside},
        {"pic", "/tmp/velmora-lysave-x", kOutside},
        {"pic", "away/x", kOutside},
    };
    for (const auto& c : cases) {
        // The log is emptied before each case, so the message that is found belongs to that case
        // alone.
        game->takeLog();
        run(engine(), "lysave", {{"id", c.id}, {"file", c.file}});
        bool logged = false;
        for (const std::string& line : game->takeLog()) {
            logged = logged || line.find(c.message) != std::string::npos;
        }
        EXPECT_TRUE(logged) << c.id << " " << c.file;
    }
    // No case may write anything outside: not through the link, not at the absolute path and not
    // in the parent folder.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists("/tmp/velmora-lysave-x.png"));
    EXPECT_FALSE(fs::exists(save.parent_path() / "x.png"));

    // A missing or empty name writes ".png" in the save folder, as a screenshot does.
    for (const bool given : {false, true}) {
        // The old ".png" is removed first, so the check below sees only the file written by this
        // iteration.
        fs::remove(save / ".png");
        game->takeLog();
        CScriptBlock::Params params = {{"id", "pic"}};
        if (given) {
            params.insert_or_assign("file", "");
        }
        run(engine(), "lysave", params);
        for (const std::string& line : game->takeLog()) {
            EXPECT_EQ(line.find("fileパラメータが不正です。"), std::string::npos) << line;
            EXPECT_EQ(line.find(kOutside), std::string::npos) << line;
        }
        const auto image = readSavedImage(".png");
        ASSERT_NE(image, nullptr) << given;
        EXPECT_EQ(image->getWidth(), 2) << given;
    }

    // A link that stays inside the folder is a subfolder like any other.
    run(engine(), "lysave", {{"id", "pic"}, {"file", "near/y"}});
    // The file saved under "near/y" is read back by its real path, which lies through the link in
    // "inner".
    EXPECT_NE(readSavedImage("inner/y.png"), nullptr);
    // Only the outside folder is removed; the links and "inner" stay in the save folder.
    fs::remove_all(outside);
}

}  // namespace
}  // namespace velmora
