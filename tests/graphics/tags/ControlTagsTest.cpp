// The text dialog, text input and the slider on the engine, with window messages handed to the game window
// as the desktop would deliver them.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/CGameWindow.h"
#include "foundation/SystemServices.h"
#include "graphics/CStage.h"
#include "graphics/CSurface.h"
#include "graphics/codec/CPng.h"
#include "graphics/layer/ILayer.h"
#include "graphics/ui/CDialog.h"
#include "graphics/ui/CIme.h"
#include "graphics/ui/CTextField.h"
#include "graphics/ui/CUISlider.h"
#include "platform/CPlatformFactory.h"
#include "script/CVelmoraVariables.h"
#include "tests/script/EngineHarness.h"
#include "text/CTextLayer.h"

namespace velmora {
namespace {

const std::string kIni = "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\nWIDTH=640\nHEIGHT=480\n";
// The logical screen as large as the harness's window: window and logical pixels are the same.
const std::string kFullIni = "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\nWIDTH=800\nHEIGHT=600\n";

// A PNG file of one colour.
std::string solidPng(int width, int height, uint32_t colour) {
    auto surface = std::make_shared<CSurface>();
    EXPECT_FALSE(surface->create(width, height, kSurfaceRgb, 0));
    surface->lock();
    surface->fill(colour);
    CPng::COutputBuffer out;
    EXPECT_FALSE(CPng().save(surface, out, -1));
    return std::string(reinterpret_cast<const char*>(out.bytes.data()), out.size);
}

class ControlTagsTest : public ::testing::Test {
protected:
    // The controls draw with the system's fonts.
    void SetUp() override { setSystemServices(services.get()); }
    void TearDown() override { setSystemServices(nullptr); }

    void send(CEngineHarness& h, EMessage message, uint64_t wParam = 0, int64_t lParam = 0,
              const std::string& text = std::string()) {
        SMessage m;
        m.window = h.engine().getWindow()->getHandle()->getId();
        m.message = message;
        m.wParam = wParam;
        m.lParam = lParam;
        m.text = text;
        h.engine().getWindow()->windowProc(m);
    }

    std::unique_ptr<ISystemServices> services = CPlatformFactory::createSystemServices();
    void key(CEngineHarness& h, int code) {
        send(h, EMessage::KeyDown, static_cast<uint64_t>(code));
        send(h, EMessage::KeyUp, static_cast<uint64_t>(code));
    }
};

TEST_F(ControlTagsTest, ADialogFieldTakesTypedTextAfterItsGuardAndReportsOk) {
    CEngineHarness h({{"main.iet",
                       "[dialog title=Name message=x varname=ok textfield=name]\n"
                       "[debugprint data=\"$'done '+ok+' '+name\"]\n[stop]\n"}},
                     kIni);
    ASSERT_FALSE(h.boot());
    h.step();
    ASSERT_EQ(h.status(), CVelmora::DialogWait);
    ASSERT_TRUE(h.engine().dialog->isOpen());
    // The Return that opened it (within 500 ms) does nothing.
    key(h, 0x0D);
    EXPECT_TRUE(h.engine().dialog->isOpen());
    send(h, EMessage::TextInput, 0, 0, "hel");
    send(h, EMessage::TextInput, 0, 0, "lo\xE2");  // a byte that is not a character yet is dropped
    h.step(40);
    EXPECT_EQ(h.status(), CVelmora::DialogWait) << "the script waits while the dialog is open";
    key(h, 0x0D);
    EXPECT_FALSE(h.engine().dialog->isOpen());
    h.step();
    EXPECT_TRUE(h.logContains("done 1 xhello")) << "the result and the text (after the first content) arrive";
}

TEST_F(ControlTagsTest, EscapeGivesZeroAndTheTextIsCutToItsLimit) {
    CEngineHarness h({{"main.iet",
                       "[dialog varname=ok textfield=name textfieldsize=3]\n"
                       "[debugprint data=\"$'done '+ok+' '+name\"]\n[stop]\n"}},
                     kIni);
    ASSERT_FALSE(h.boot());
    h.step();
    send(h, EMessage::TextInput, 0, 0, "\xE5\x90\x8D\xE5\x89\x8D\xE3\x81\xAF\xE3\x81\x82");
    h.step(40);
    key(h, 0x1B);
    h.step();
    EXPECT_TRUE(h.logContains("done 0 \xE5\x90\x8D\xE5\x89\x8D\xE3\x81\xAF")) << "three characters are kept";
}

TEST_F(ControlTagsTest, BadDialogParametersAreLoggedAndASecondDialogIsRefused) {
    CEngineHarness h(
        {{"main.iet", "[dialog title=\"\" message=\"\" fontsize=100000 minwidth=-5 varname=ok]\n[stop]\n"}},
        kIni);
    ASSERT_FALSE(h.boot());
    h.step();
    EXPECT_TRUE(h.logContains("fontsizeパラメータが範囲外です。"));
    EXPECT_TRUE(h.logContains("minwidthパラメータが範囲外です。"));
    ASSERT_TRUE(h.engine().dialog->isOpen());
    const SBox box = h.engine().dialog->getBox();
    EXPECT_LE(box.x + box.width, 800) << "the dialog stays inside the window";
    EXPECT_LE(box.y + box.height, 600);
    // A second dialog while the first is open: logged, and the first keeps waiting for its answer.
    CScriptBlock second;
    second.name = "dialog";
    second.params["message"] = "again";
    h.engine().executeTag(false, second);
    EXPECT_TRUE(h.logContains("ダイアログを開けませんでした。"));
    EXPECT_EQ(h.status(), CVelmora::DialogWait);
}

TEST_F(ControlTagsTest, AMessageOfManyLongLinesGetsBothScrollBarsAndFillsTheWindow) {
    CEngineHarness h({{"main.iet", "[stop]\n"}}, kIni);
    ASSERT_FALSE(h.boot());
    h.step();
    std::string message;
    for (int i = 0; i < 80; ++i) {
        message += std::string(200, 'W') + "\n";
    }
    CDialog dialog(h.engine().getWindow(), h.engine().getStage());
    int calls = 0;
    ASSERT_FALSE(dialog.openWithDefaults("Long", message, true, false, [&calls](bool, std::string) { ++calls; }));
    EXPECT_TRUE(dialog.hasVerticalScrollBar());
    EXPECT_TRUE(dialog.hasHorizontalScrollBar());
    EXPECT_EQ(dialog.getBox().width, 800);
    EXPECT_EQ(dialog.getBox().height, 600);
    EXPECT_TRUE(dialog.openWithDefaults("Again", "x", false, false, nullptr)) << "already open";
    dialog.close();
    EXPECT_EQ(calls, 0) << "closing from outside calls nobody";
    // A short message: sized to its text and buttons, centred, without scroll bars.
    ASSERT_FALSE(dialog.openWithDefaults("Short", "one\ntwo", false, false, nullptr));
    EXPECT_FALSE(dialog.hasVerticalScrollBar());
    EXPECT_EQ(dialog.getBox().width, 240);
    EXPECT_EQ(dialog.getBox().x, (800 - 240) / 2);
    EXPECT_EQ(dialog.getOkBox().x, (240 - 96) / 2);
    EXPECT_EQ(dialog.getBox().height - (20 + 12), 32 + 3 * 12 + 2 * 20 + 4);
}

TEST_F(ControlTagsTest, TheTitleKeepsAMarginToTheDialogsRightEdge) {
    CEngineHarness h({{"main.iet", "[stop]\n"}}, kIni);
    ASSERT_FALSE(h.boot());
    h.step();
    const int margin = 12;
    const uint32_t caption = 0x2B4F81;
    // The rightmost column of the caption band that holds ink of the title.
    auto titleEnd = [&](CDialog& dialog) {
        auto surface = dialog.getCanvas()->getSurface();
        surface->lock();
        int last = -1;
        for (int y = 1; y < 20 + margin - 1; ++y) {
            for (int x = 1; x < dialog.getBox().width - 1; ++x) {
                if ((surface->getPixel({x, y}) & 0xFFFFFF) != caption) {
                    last = std::max(last, x);
                }
            }
        }
        return last;
    };
    // A title wider than the dialog's least width (a name field): the dialog grows to hold it.
    CDialog dialog(h.engine().getWindow(), h.engine().getStage());
    const std::string title = "\xE3\x81\x8A\xE5\x90\x8D\xE5\x89\x8D\xE3\x81\xAF\xEF\xBC\x9F / Your name?";
    ASSERT_FALSE(dialog.openWithDefaults(title, "Haru", false, true, nullptr));
    const int end = titleEnd(dialog);
    EXPECT_GT(end, 240 / 2) << "the title is drawn";
    EXPECT_LE(end, dialog.getBox().width - margin) << "a margin between the title and the right edge";
    EXPECT_GT(dialog.getBox().width, 240);
    dialog.close();
    // A short title keeps the least width.
    ASSERT_FALSE(dialog.openWithDefaults("Name", "Haru", false, true, nullptr));
    EXPECT_EQ(dialog.getBox().width, 240);
    dialog.close();
    // A title wider than the window is cut before the right margin.
    ASSERT_FALSE(dialog.openWithDefaults(std::string(200, 'W'), "Haru", false, true, nullptr));
    EXPECT_EQ(dialog.getBox().width, 800);
    EXPECT_LE(titleEnd(dialog), 800 - margin);
    dialog.close();
    // Over a short message it brings no scroll bar: the message fits.
    ASSERT_FALSE(dialog.openWithDefaults(std::string(200, 'W'), "short", false, false, nullptr));
    EXPECT_FALSE(dialog.hasHorizontalScrollBar());
    EXPECT_FALSE(dialog.hasVerticalScrollBar());
}

TEST_F(ControlTagsTest, ATextFieldReportsTheContentBeforeEachCharacterAndAllOfItOnEnter) {
    CEngineHarness h({{"main.iet",
                       "[ime type=field left=10 top=20 width=200 height=24 varname=t]\n"
                       "[debugprint data=\"$'end '+t\"]\n[stop]\n"}},
                     kIni);
    ASSERT_FALSE(h.boot());
    h.step();
    ASSERT_NE(h.engine().textField, nullptr);
    EXPECT_EQ(h.engine().textField->getWidth(), 250) << "200 logical pixels at the view scale of 1.25";
    key(h, 0x0D);  // within the first second: nothing
    EXPECT_EQ(h.status(), CVelmora::TimedWait);
    send(h, EMessage::TextInput, 0, 0, "a");
    EXPECT_EQ(h.variable("t"), "");
    send(h, EMessage::TextInput, 0, 0, "b");
    EXPECT_EQ(h.variable("t"), "a");
    h.step(70);
    key(h, 0x0D);
    h.step(2);
    EXPECT_TRUE(h.logContains("end ab"));
    EXPECT_EQ(h.engine().textField, nullptr) << "released by the deferred calls";
}

TEST_F(ControlTagsTest, ImeInputTakesCommittedTextAndShowsTheComposition) {
    CEngineHarness h({{"main.iet", "[ime varname=t default=ab]\n[debugprint data=\"$'end '+t\"]\n[stop]\n"}},
                     kIni);
    ASSERT_FALSE(h.boot());
    h.step();
    ASSERT_NE(h.engine().ime, nullptr);
    EXPECT_EQ(h.variable("t"), "ab");
    key(h, 0x08);
    EXPECT_EQ(h.variable("t"), "a");
    key(h, 0x08);
    key(h, 0x08);  // on an empty buffer nothing happens
    EXPECT_EQ(h.variable("t"), "");
    send(h, EMessage::TextEditing, 1, 0, "\xE3\x81\x82");
    EXPECT_EQ(h.engine().ime->getComposition(), "\xE3\x81\x82");
    EXPECT_EQ(h.variable("t"), "") << "a composition is not text yet";
    // Printed into the current message layer: the composition underlined, then the cursor.
    auto layer = std::dynamic_pointer_cast<CTextLayer>(h.engine().getStage().getCurrentMessageLayer());
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(layer->getLines().size(), 1u);
    const auto& blocks = layer->getLines().front()->blocks;
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_NE(blocks[0]->style & kTextStyleUnderline, 0);
    EXPECT_EQ(blocks[1]->style & kTextStyleUnderline, 0);
    EXPECT_EQ(layer->getCharCount(), 2);
    send(h, EMessage::TextInput, 0, 0, "\xE4\xBA\x9C");
    EXPECT_EQ(h.variable("t"), "\xE4\xBA\x9C");
    key(h, 0x0D);
    h.step(2);
    EXPECT_TRUE(h.logContains("end \xE4\xBA\x9C"));
    EXPECT_EQ(h.engine().ime, nullptr);
}

// Enter ends the input: the cursor goes, and what the script prints next follows the text.
TEST_F(ControlTagsTest, ImeInputEndsWithoutItsCursorInThePage) {
    CEngineHarness h(
        {{"main.iet", "[ime varname=t default=abc]\n[print data=d]\n[debugprint data=printed]\n[stop]\n"}},
        kIni);
    ASSERT_FALSE(h.boot());
    h.step();
    auto layer = std::dynamic_pointer_cast<CTextLayer>(h.engine().getStage().getCurrentMessageLayer());
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->getCharCount(), 4) << "\"abc_\" while the input runs";
    key(h, 0x0D);
    EXPECT_EQ(layer->getCharCount(), 3) << "\"abc\" once Enter has ended it";
    h.step(2);
    ASSERT_TRUE(h.logContains("printed"));
    EXPECT_EQ(layer->getCharCount(), 4) << "\"abcd\", not \"abc_d\"";
    EXPECT_EQ(h.variable("t"), "abc");
}

// Input into a message layer that the shown page does not hold yet (placed in the layer tree and not
// flipped, or placed anew) would be typed blind: it is told, with the layer, and the input runs all the same.
// A layer on the shown page, or drawn apart from the tree, says nothing.
TEST_F(ControlTagsTest, ImeIntoAMessageLayerNotYetShownIsTold) {
    const char kTold[] =
        "main.iet(2): [ime varname=\"v\"] メッセージレイヤーが裏ページにしかないため、入力が表示されません。"
        "flipで表ページに出してください。(m)";
    const struct {
        const char* before;  // the tags before the line of "ime"
        bool told;
    } cases[] = {
        {"[chgmsg id=m layered=1]", true},
        {"[chgmsg id=m layered=1][flip][chgmsg id=m layered=1]", true},
        {"[chgmsg id=m layered=1][flip]", false},
        {"[chgmsg id=m layered=1][flip][chgmsg id=x][chgmsg id=m]", false},
        {"[chgmsg id=m]", false},
    };
    for (const auto& c : cases) {
        CEngineHarness h({{"main.iet", std::string(c.before) + "\n[ime varname=v]\n[stop]\n"}}, kIni);
        ASSERT_FALSE(h.boot());
        h.step();
        EXPECT_EQ(h.status(), CVelmora::TimedWait) << c.before;
        EXPECT_EQ(h.logCount("メッセージレイヤーが裏ページにしかない"), c.told ? 1u : 0u) << c.before;
        if (c.told) {
            EXPECT_TRUE(h.logContains(kTold)) << c.before;
        }
        send(h, EMessage::TextInput, 0, 0, "a");
        key(h, 0x0D);
        h.step(2);
        EXPECT_EQ(h.variable("v"), "a") << c.before;
        EXPECT_EQ(h.status(), CVelmora::Stopped) << c.before;
    }
}

// A reset starts a new game: the dialog, the text field or the IME of the old one goes with it, the new
// game's dialog opens, and what the player types then reaches only the new game's variables.
TEST_F(ControlTagsTest, AResetClosesTheOldGamesDialogAndTextInput) {
    const char* const oldInputs[] = {
        "[dialog varname=oldok textfield=old]",
        "[ime type=field left=10 top=20 width=200 height=24 varname=old]",
        "[ime varname=old]",
    };
    for (const char* oldInput : oldInputs) {
        SCOPED_TRACE(oldInput);
        CEngineHarness h({{"main.iet", std::string("[if estimate=$g.round]"
                                                   "[dialog varname=newok textfield=newtext]"
                                                   "[debugprint data=\"$'done '+newok+' '+newtext\"][stop][/if]\n"
                                                   "[var name=g.round data=1]") +
                                           oldInput + "\n[stop]\n"}},
                         kIni);
        ASSERT_FALSE(h.boot());
        h.step();
        ASSERT_TRUE((h.engine().dialog != nullptr && h.engine().dialog->isOpen()) ||
                    h.engine().textField != nullptr || h.engine().ime != nullptr);
        // The reset as Lua or an event handler asks for it between two frames.
        CScriptBlock reset;
        reset.name = "reset";
        h.engine().executeTag(false, reset);
        EXPECT_FALSE(h.engine().dialog != nullptr && h.engine().dialog->isOpen());
        EXPECT_EQ(h.engine().textField, nullptr);
        EXPECT_EQ(h.engine().ime, nullptr);
        h.step();
        EXPECT_FALSE(h.logContains("ダイアログを開けませんでした。"));
        ASSERT_TRUE(h.engine().dialog != nullptr && h.engine().dialog->isOpen());
        send(h, EMessage::TextInput, 0, 0, "abc");
        h.step(40);
        key(h, 0x0D);
        h.step();
        EXPECT_TRUE(h.logContains("done 1 abc"));
        EXPECT_EQ(h.variable("old"), "");
        EXPECT_EQ(h.variable("oldok"), "");
    }
}

TEST_F(ControlTagsTest, TextFieldsOfAbsurdSizesAreLoggedAndTheScriptGoesOn) {
    CEngineHarness h({{"main.iet",
                       "[ime type=field left=2000000000 top=-2000000000 width=0 height=30 varname=t]\n"
                       "[ime type=field left=0 top=0 width=99999999 height=30 varname=t]\n"
                       "[debugprint data=after]\n[stop]\n"}},
                     kIni);
    ASSERT_FALSE(h.boot());
    h.step();
    EXPECT_TRUE(h.logContains("テキストフィールドを作れませんでした。"));
    EXPECT_TRUE(h.logContains("after"));
}

TEST_F(ControlTagsTest, SliderRefusesMissingParametersAndUideldropsIt) {
    CEngineHarness h({{"main.iet",
                       "[slider id=s x=0 y=0 background_path=none.png controller_path=none.png "
                       "var_min=0 var_max=10 var_name=v]\n"
                       "[slider id=s width=1 x=0 y=0 background_path=none.png controller_path=none.png "
                       "var_min=0 var_max=10 var_name=v]\n[uidel id=nothing]\n[stop]\n"}},
                     kIni);
    ASSERT_FALSE(h.boot());
    h.step();
    int refused = 0;
    for (const std::string& line : h.log()) {
        refused += line.find("パラメータが不足しているか、間違っています。") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(refused, 2) << "no orientation, then an image that does not load";
    EXPECT_EQ(h.engine().getStage().uiObjects.count("s"), 0u);
}

// A 200 x 20 track at (100, 50) with a 20 x 20 knob: 180 pixels of travel.
std::string sliderScript(int low, int high, int now) {
    return "[var name=v data=" + std::to_string(now) +
           "]\n[slider id=s width=1 x=100 y=50 background_path=track.png controller_path=knob.png var_min=" +
           std::to_string(low) + " var_max=" + std::to_string(high) + " var_name=v]\n[stop]\n";
}

// A game of sliderScript on a track of trackWidth pixels and a knob of 20, a frame after its start.
std::unique_ptr<CEngineHarness> startSliderGame(int low, int high, int now, int trackWidth = 200) {
    auto h = std::make_unique<CEngineHarness>(
        std::initializer_list<std::pair<const std::string, std::string>>{
            {"main.iet", sliderScript(low, high, now)},
            {"track.png", solidPng(trackWidth, 20, 0x404040)},
            {"knob.png", solidPng(20, 20, 0xFFFFFF)}},
        kFullIni);
    EXPECT_FALSE(h->boot());
    h->step();
    return h;
}

std::shared_ptr<CUISlider> sliderOf(CEngineHarness& h) {
    return std::dynamic_pointer_cast<CUISlider>(h.engine().getStage().uiObjects["s"]);
}

TEST_F(ControlTagsTest, TheSliderStartsAtItsValueAndADragWritesTheEnds) {
    auto game = startSliderGame(10, 20, 15);
    CEngineHarness& h = *game;
    auto slider = sliderOf(h);
    ASSERT_NE(slider, nullptr);
    EXPECT_FLOAT_EQ(slider->getKnob()->getLeft(), 190.0f) << "half-way along the track";
    CNullInputDevice& device = h.inputDevice();
    // A press outside the track that then moves over it does not drag.
    device.cursorX = 50;
    device.cursorY = 60;
    device.press(1);
    h.step();
    device.cursorX = 200;
    h.step();
    EXPECT_FALSE(slider->isDragging());
    device.release(1);
    h.step();
    // Pressed on the knob, dragged past either end: the knob stops at the end and the ends are written.
    device.press(1);
    h.step();
    EXPECT_TRUE(slider->isDragging());
    device.cursorX = 0;
    h.step();
    EXPECT_FLOAT_EQ(slider->getKnob()->getLeft(), 100.0f);
    EXPECT_EQ(h.variable("v"), "10");
    device.cursorX = 799;
    h.step();
    EXPECT_FLOAT_EQ(slider->getKnob()->getLeft(), 280.0f);
    EXPECT_EQ(h.variable("v"), "20");
    device.release(1);
    h.step();
    EXPECT_FALSE(slider->isDragging());
}

// A press moves the knob where it lands in the frame that sees it, so a click too short to be seen down in
// a second frame moves it too: one pressed and released before the frame reads the mouse (a quick click, a
// touchpad's tap) and one released by the next frame. A press held on moves it once and then follows.
TEST_F(ControlTagsTest, AQuickClickOnTheTrackMovesTheKnobThere) {
    enum EPress { kTap, kOneFrame, kHeld };
    for (EPress press : {kTap, kOneFrame, kHeld}) {
        SCOPED_TRACE(press);
        // 180 pixels of travel for 180 values: the value is the knob's offset.
        auto game = startSliderGame(0, 180, 90);
        CEngineHarness& h = *game;
        auto slider = sliderOf(h);
        ASSERT_NE(slider, nullptr);
        ASSERT_FLOAT_EQ(slider->getKnob()->getLeft(), 190.0f);
        CNullInputDevice& device = h.inputDevice();
        // The knob centred on the pointer's pixel: its left at 145.5 - 10.
        device.cursorX = 145;
        device.cursorY = 60;
        if (press == kTap) {
            device.tap(1);
        } else {
            device.press(1);
        }
        h.step();
        EXPECT_FLOAT_EQ(slider->getKnob()->getLeft(), 135.5f) << "the knob moved in the press's frame";
        EXPECT_EQ(h.variable("v"), "35");
        if (press == kOneFrame) {
            device.release(1);
        }
        h.step();
        EXPECT_EQ(slider->isDragging(), press == kHeld);
        device.cursorX = 245;
        h.step();
        EXPECT_FLOAT_EQ(slider->getKnob()->getLeft(), press == kHeld ? 235.5f : 135.5f);
        EXPECT_EQ(h.variable("v"), press == kHeld ? "135" : "35");
    }
}

TEST_F(ControlTagsTest, ASliderWithAnEmptyOrReversedRangeNeverDividesByZero) {
    struct SCase {
        int low, high, now;
        float knobLeft;  // at the start
        const char* atRightEnd;
    } cases[] = {
        {5, 5, 5, 100.0f, "5"},      // empty range: the knob stays at the start and the low end is written
        {20, 10, 15, 190.0f, "10"},  // reversed: the right end is the lower value
    };
    for (const SCase& c : cases) {
        auto game = startSliderGame(c.low, c.high, c.now);
        CEngineHarness& h = *game;
        auto slider = sliderOf(h);
        ASSERT_NE(slider, nullptr);
        EXPECT_FLOAT_EQ(slider->getKnob()->getLeft(), c.knobLeft);
        h.inputDevice().cursorX = static_cast<int>(c.knobLeft) + 10;
        h.inputDevice().cursorY = 60;
        h.inputDevice().press(1);
        h.step();
        h.inputDevice().cursorX = 799;
        h.step();
        EXPECT_EQ(h.variable("v"), c.atRightEnd);
    }
}

TEST_F(ControlTagsTest, AKnobAsLargeAsItsTrackWritesTheLowEnd) {
    auto game = startSliderGame(0, 100, 50, 20);
    CEngineHarness& h = *game;
    auto slider = sliderOf(h);
    ASSERT_NE(slider, nullptr);
    EXPECT_FLOAT_EQ(slider->getKnob()->getLeft(), 100.0f);
    h.inputDevice().cursorX = 110;
    h.inputDevice().cursorY = 60;
    h.inputDevice().press(1);
    h.step();
    h.inputDevice().cursorX = 300;
    h.step();
    EXPECT_EQ(h.variable("v"), "0");
}

}  // namespace
}  // namespace velmora
