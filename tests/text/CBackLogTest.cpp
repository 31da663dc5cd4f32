// The backlog on a whole engine: the pages "rp" stores, the 101-page limit, the saved form, the bound view
// that the backlog keys page through, the free-scroll view in the layer tree, voice links, and the tags.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../script/EngineHarness.h"
#include "app/CVelmoraKeyConfig.h"
#include "foundation/CSerializer.h"
#include "graphics/CStage.h"
#include "graphics/layer/CLayerSet.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "save/CSaveData.h"
#include "text/CBackLog.h"
#include "text/CLinkableTextLayer.h"

namespace velmora {
namespace {

// Settings text every harness boots with; its 320 by 240 screen is the space that the text boxes,
// page heights and scroll limits below are measured in.
const char kIni[] = "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\nWIDTH=320\nHEIGHT=240\n";
// Put ahead of every test script: the default style (mono.ttf at size 20, text box from x 20, y
// 30) is the style each page starts in, hence the expected x of 20 and size of 20 below; chgmsg
// makes "msg" the current message layer.
const char kStyle[] =
    "[fontdefault face=mono.ttf rubyface=mono.ttf size=20 left=20 top=30 width=280 height=200][chgmsg "
    "id=msg]";
// Read into the game's mono.ttf by SGame; a path that does not open gives an empty file there,
// since readFile then returns an empty string.
const char kMonoFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// Reads the whole file as raw bytes; a stream that did not open yields an empty string rather than
// an error.
std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A short mono 16-bit WAVE file of silence.
std::string wave() {
    // 800 samples at 8000 Hz make 0.1 s of sound; at two bytes per 16-bit mono sample the data is
    // 1600 bytes.
    const uint32_t samples = 800, rate = 8000, dataBytes = samples * 2;
    std::string w = "RIFF";
    // Each field is appended in the host's byte order; RIFF fields are little-endian, so the
    // header comes out as written on a little-endian host.
    auto u32 = [&](uint32_t v) { w.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { w.append(reinterpret_cast<const char*>(&v), 2); };
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of fmt chunk and 8 of data
    // header make 36, plus 1600 data bytes gives 1636.
    u32(36 + dataBytes);
    w += "WAVEfmt ";
    // The fmt chunk body is 16 bytes: format 1 (PCM), then one channel.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    // Bytes per second: 8000 samples of 2 bytes is 16000; the block size that follows is those 2
    // bytes, then 16 bits per sample.
    u32(rate * 2);
    u16(2);
    u16(16);
    w += "data";
    u32(dataBytes);
    // Zero samples in 16-bit PCM are silence.
    w.append(dataBytes, '\0');
    return w;
}

// n pages "P0", "P01", "P012", ...: page k has k + 2 characters, so a layer's character count names it.
std::string pages(int n, int from = 0) {
    std::string script;
    for (int k = from; k < from + n; ++k) {
        std::string text = "P";
        // The length cycles every 20 pages: page k has k % 20 + 2 characters, so page 49 is
        // "P0123456789" (11 characters) and page 20 is "P0" again.
        for (int c = 0; c <= k % 20; ++c) {
            // Digits run 0 to 9 and start over, so the eleventh digit after "P" is '0' again.
            text += static_cast<char>('0' + c % 10);
        }
        // The annotation set before each page's text is stored with that page when rp closes it,
        // so page k carries "a" followed by k and a test can tell which pages survived.
        script += "[var name=s.backlog.annotation data=a" + std::to_string(k) + "]" + text + "[rp]";
    }
    return script;
}

// One booted engine per test: kStyle plus the script as main.iet, the mono font as mono.ttf and
// the silent wave as v1.wav, with helpers that run single tags, count characters and press keys.
struct SGame {
    explicit SGame(const std::string& script)
        : harness({{"main.iet", std::string(kStyle) + script},
                   {"mono.ttf", readFile(kMonoFont)},
                   {"v1.wav", wave()}},
                  kIni) {
        // The tests expect boot to return false; the three frames after it let the script run up
        // to its first wait or stop, which tests then read at once as ClickWait or Stopped.
        EXPECT_FALSE(harness.boot());
        harness.step(3);
    }
    CVelmora& engine() { return harness.engine(); }
    CBackLog& backLog() { return *harness.engine().backLog; }
    // The caret's pending blocks are dropped first, then the parsed tag goes straight to
    // executeTag beside the script's own flow.
    void run(const std::string& tag) {
        harness.engine().getCaret().pendingBlocks.clear();
        CScriptBlock block = parse(tag);
        harness.engine().executeTag(false, block);
    }
    // "[name key=value ...]" without quoting, enough for the tests.
    static CScriptBlock parse(const std::string& tag) {
        std::string body = tag.substr(1, tag.size() - 2);
        std::vector<std::string> words;
        size_t at = 0;
        while (at < body.size()) {
            // The last word has no space after it: find gives npos, substr takes the rest and at
            // jumps to the end, which leaves the loop.
            size_t end = body.find(' ', at);
            words.push_back(body.substr(at, end - at));
            at = end == std::string::npos ? body.size() : end + 1;
        }
        CScriptBlock block(words[0]);
        for (size_t i = 1; i < words.size(); ++i) {
            const size_t eq = words[i].find('=');
            block.params[words[i].substr(0, eq)] = eq == std::string::npos ? "" : words[i].substr(eq + 1);
        }
        return block;
    }
    // Counts the laid-out characters in every block of every line; ruby characters sit in
    // rubyChars and are not counted, so with pages() the count names the page shown (page 2 gives
    // 4).
    static int chars(const CTextLayer& layer) {
        int n = 0;
        for (const auto& line : layer.getLines()) {
            for (const auto& block : line->blocks) {
                n += static_cast<int>(block->textChars.size());
            }
        }
        return n;
    }
    // The message layer registered as "backlog", which the bound view draws into; it must exist
    // (at() throws otherwise) and be a CLinkableTextLayer for the returned reference to be valid.
    CLinkableTextLayer& boundLayer() {
        auto layer = std::dynamic_pointer_cast<CLinkableTextLayer>(
            harness.engine().getStage().messageLayers.at("backlog").first);
        return *layer;
    }
    // Two frames by default give the engine time to act on the key before a test reads the status
    // or the view; tests with tweens pass more.
    void press(int role, int frames = 2) {
        harness.pressRole(role);
        harness.step(frames);
    }
    CEngineHarness harness;
};

// The tag names of a page's blocks in stored order, for comparing whole pages.
std::vector<std::string> names(const CBackLog::BlockList& blocks) {
    std::vector<std::string> out;
    for (const CScriptBlock& b : blocks) {
        out.push_back(b.name);
    }
    return out;
}

TEST(BackLog, RpStoresPagesThatPrintedTextOnly) {
    SGame game("[font size=24]X[/font][rt][rp]Hello[rp][stop]");
    // The first page printed "X"; a page of only a font and a line break stores nothing.
    SGame empty("[font size=24][rt][rp][stop]");
    EXPECT_EQ(empty.backLog().getPageCount(), 0u);
    ASSERT_EQ(game.backLog().getPageCount(), 2u);
    // Page 0 keeps its tags as blocks, its text "X" as a print block and the rt before the rp; the
    // rp itself is not among them.
    EXPECT_EQ(names(game.backLog().getPageBlocks(0)),
              (std::vector<std::string>{"font", "print", "/font", "rt"}));
    // The text started at (20, 30); the box is the text's extent from 0.
    const CBackLog::CPage& page = game.backLog().getPage(1);
    EXPECT_EQ(page.boxLeft, 0);
    EXPECT_EQ(page.boxTop, 0);
    // "Hello" is drawn at the default size 20 after the font was popped; its width lies between
    // these bounds whatever the font's exact advance.
    EXPECT_GT(page.boxRight, 40);
    EXPECT_LT(page.boxRight, 100);
    EXPECT_GT(page.boxBottom, 10);
}

TEST(BackLog, TheNewest101PagesAreKept) {
    SGame game(pages(150) + "[stop]");
    // 150 pages into a 101-page log drop the 49 oldest: page 0 is now script page 49 and page 100
    // script page 149.
    ASSERT_EQ(game.backLog().getPageCount(), 101u);
    EXPECT_EQ(game.backLog().getPage(0).annotation, "a49");
    EXPECT_EQ(game.backLog().getPage(100).annotation, "a149");
    // Script page 49's text is "P" and 49 % 20 + 1 = 10 digits.
    EXPECT_EQ(game.backLog().getPageBlocks(0)[0].getParam("data"), "P0123456789");
}

TEST(BackLog, FontStacksOfAPage) {
    struct SCase {
        std::string script;
        size_t stored;
    };
    // Page-start stack of three entries (default, 30, 40): each "/font" that pops past the page start needs
    // one more of them.
    const std::string start = "[font size=30][font size=40]A[rp]";
    // Trace of the third case: the second page starts with the stack default, 30, 40; its font 50
    // is popped by the first "/font" inside the page and the second pops 40 from before it, so 2
    // entries are stored. The first case pops twice past the start (3), the second not at all (1).
    for (const SCase& c : std::vector<SCase>{{start + "[/font]B[/font][rp][stop]", 3},
                                             {start + "B[rp][stop]", 1},
                                             {start + "[font size=50]B[/font][/font][rp][stop]", 2},
                                             {"[backlog includefont=1][fontinit]A[rp][stop]", 1}}) {
        SGame game(c.script);
        ASSERT_GE(game.backLog().getPageCount(), 1u) << c.script;
        // The last page is checked: in the first three cases that is the page after "A", whose
        // stack began with the two fonts.
        EXPECT_EQ(game.backLog().getPageFonts(game.backLog().getPageCount() - 1).size(), c.stored)
            << c.script;
    }
    // Without fonts: no stack, no font blocks, the rest kept.
    SGame plain(
        "[backlog includefont=0][font size=30][voice id=v file=v1.wav][ruby text=r]A[/ruby]"
        "[/voice][link label=x]L[/link][/font][rp][stop]");
    ASSERT_EQ(plain.backLog().getPageCount(), 1u);
    EXPECT_TRUE(plain.backLog().getPageFonts(0).empty());
    // Voice, ruby and link tags stay; both font tags go, and each run of text becomes a print
    // block.
    EXPECT_EQ(
        names(plain.backLog().getPageBlocks(0)),
        (std::vector<std::string>{"voice", "ruby", "print", "/ruby", "/voice", "link", "print", "/link"}));
}

TEST(BackLog, WritingIsSwitchedByTheTagsAndRp) {
    SGame game(
        "A[rp][writebacklog]B[rp][writebacklog mode=1]C[rp backlog=0]D[rp][writebacklog mode=0]"
        "E[rp backlog=1][backloglayer write=0]F[rp][stop]");
    // Trace: writing is on at the start, so A is stored; writebacklog without mode turns it off (B
    // is lost), mode=1 turns it on but backlog=0 skips C, D is stored, mode=0 turns it off but
    // backlog=1 forces E, and write=0 keeps F out: A, D, E.
    ASSERT_EQ(game.backLog().getPageCount(), 3u);
    EXPECT_EQ(game.backLog().getPageBlocks(1)[0].getParam("data"), "D");
    EXPECT_EQ(game.backLog().getPageBlocks(2)[0].getParam("data"), "E");
}

TEST(BackLog, TheSavedFormKeepsPagesStacksBlocksAndTweenLists) {
    SGame game(
        "[scetween mode=add type=backlog_down_in param=alpha diff=-255 time=100]"
        "[scetween mode=add type=backlog_up_out param=left diff=30 time=100]"
        "[font size=30]A[rp]" +
        pages(3) + "[stop]");
    CBackLog& source = game.backLog();
    ASSERT_EQ(source.getPageCount(), 4u);
    game.run("[backloglayer bind=1]");
    game.run("[flip]");
    game.harness.step(2);
    // Binding and a flip lay the view out, so the newest page gets a nonzero offset that the saved
    // form must not carry.
    ASSERT_NE(source.getPage(3).offset, 0);

    CSerializer writer;
    writer.writeObject(source);
    CSerializer reader;
    reader.beginRead(0, writer.finish());
    auto loaded = std::make_shared<CBackLog>(&game.engine());
    // readObject must return false on this whole, good record.
    ASSERT_FALSE(reader.readObject(*loaded));
    ASSERT_EQ(loaded->getPageCount(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(loaded->getPage(i).annotation, source.getPage(i).annotation);
        EXPECT_EQ(loaded->getPage(i).boxRight, source.getPage(i).boxRight);
        EXPECT_EQ(loaded->getPage(i).offset, 0) << "the place in the view is not kept";
        EXPECT_EQ(names(loaded->getPageBlocks(i)), names(source.getPageBlocks(i)));
        EXPECT_EQ(loaded->getPageFonts(i).size(), source.getPageFonts(i).size());
    }
    EXPECT_EQ(loaded->getPageFonts(0).back().size, 20) << "the page began with the default style";
    // Queried as (false, false) the list holds the backlog_down_in alpha tween with its stored
    // param 2, as (true, true) the backlog_up_out one; (true, false) holds nothing.
    ASSERT_EQ(loaded->getScrollTweens(false, false).size(), 1u);
    EXPECT_EQ(loaded->getScrollTweens(false, false)[0].param, 2);
    ASSERT_EQ(loaded->getScrollTweens(true, true).size(), 1u);
    EXPECT_TRUE(loaded->getScrollTweens(true, true)[0].out);
    EXPECT_TRUE(loaded->getScrollTweens(true, false).empty());
}

TEST(BackLog, ASlotKeepsThePagesAndALoadBringsThemBack) {
    SGame game("[backlog]" + pages(5) + "Now@[stop]");
    CVelmora& e = game.engine();
    // The slot is written while the script waits at "Now@"; clearing afterwards shows that the
    // pages come back from the file.
    e.getSaveData().save(true, true, "slot.dat");
    game.run("[backlog clear=1]");
    ASSERT_EQ(game.backLog().getPageCount(), 0u);
    // load must return false; two frames then let the loaded state settle before pages are
    // counted.
    ASSERT_FALSE(e.getSaveData().load("slot.dat", true));
    game.harness.step(2);
    ASSERT_EQ(game.backLog().getPageCount(), 5u);
    EXPECT_EQ(game.backLog().getPage(4).annotation, "a4");
    // Page 4's text has 4 % 20 + 2 = 6 characters, the count the view shows when it opens on the
    // newest page.
    EXPECT_EQ(game.backLog().getPageBlocks(4)[0].getParam("data"), "P01234");
    // The loaded pages open in the bound view.
    game.press(kRoleBacklogOpen);
    ASSERT_EQ(game.harness.status(), CVelmora::BacklogMode);
    EXPECT_EQ(SGame::chars(game.boundLayer()), 6);
}

TEST(BackLog, TheVarTagReadsTheTagsOfAPage) {
    SGame game("[font size=30]A[rt]B[/font][rp][stop]");
    game.run("[var name=t system=get_backlog_tags page=0 allfont=1]");
    // Page 0 holds font, print A, rt, print B and /font; allfont adds the page's starting style as
    // entry 0, so t.1 is the first block, given as its name, then key and value, comma-joined.
    EXPECT_EQ(game.harness.variable("t.size"), "6") << "the default style, then five blocks";
    EXPECT_EQ(game.harness.variable("t.1"), "font,size,30");
    EXPECT_EQ(game.harness.variable("t.2"), "print,data,A");
    game.run("[var name=u system=get_backlog_tags page=0]");
    EXPECT_EQ(game.harness.variable("u.size"), "5");
    game.run("[var name=v system=get_backlog_tags page=1]");
    // There is no page 1, so no size entry is set and the variable reads empty.
    EXPECT_EQ(game.harness.variable("v.size"), "");
}

TEST(BackLog, DamagedSavedFormsLoadWithoutUnevenLists) {
    SGame game(pages(3) + "[stop]");
    CSerializer writer;
    writer.writeObject(game.backLog());
    const auto bytes = writer.finish();
    // Every cut of the record loads as far as it goes, and the three lists stay of one length.
    for (int32_t cut = 0; cut < bytes->getSize(); cut += 7) {
        auto part = CMemory::copyOf(bytes->getData(), static_cast<size_t>(cut));
        CSerializer reader;
        reader.beginRead(0, part);
        auto loaded = std::make_shared<CBackLog>(&game.engine());
        reader.readObject(*loaded);
        for (size_t i = 0; i < loaded->getPageCount(); ++i) {
            EXPECT_NO_THROW((void)loaded->getPageFonts(i).size());
            EXPECT_NO_THROW((void)loaded->getPageBlocks(i).size());
        }
        // A view over what came back runs.
        auto view = std::dynamic_pointer_cast<CLinkableTextLayer>(
            game.engine().getStage().messageLayers.at("backlog").first);
        // The same "backlog" message layer is opened as a view over each loaded backlog, scrolled
        // back and released, so the next cut finds the layer free.
        loaded->open(view, view->property);
        // Scrolls toward older pages until scrollPage returns true or the oldest page is shown.
        while (!loaded->scrollPage(true, false) && loaded->getDisplayedMin() > 0) {
        }
        loaded->release();
    }
}

TEST(BackLog, TheBoundViewPagesWithTheKeysAndCloses) {
    SGame game("[backlog]" + pages(3) + "Now@[stop]");
    ASSERT_EQ(game.harness.status(), CVelmora::ClickWait);
    game.press(kRoleBacklogOpen);
    ASSERT_EQ(game.harness.status(), CVelmora::BacklogMode);
    // Pages 0 to 2 hold "P0", "P01" and "P012"; opening shows page 2 (4 characters), and each back
    // key steps one page older.
    EXPECT_EQ(game.backLog().getDisplayedMin(), 2);
    EXPECT_EQ(SGame::chars(game.boundLayer()), 4) << "the newest page";
    game.press(kRoleBacklogBack);
    EXPECT_EQ(SGame::chars(game.boundLayer()), 3);
    game.press(kRoleBacklogBack);
    game.press(kRoleBacklogBack);
    // A back key at page 0 does not close the view; it stays on the oldest page.
    EXPECT_EQ(game.backLog().getDisplayedMin(), 0) << "the oldest page stays";
    EXPECT_EQ(SGame::chars(game.boundLayer()), 2);
    EXPECT_EQ(game.harness.status(), CVelmora::BacklogMode);
    game.press(kRoleBacklogForward);
    game.press(kRoleBacklogForward);
    EXPECT_EQ(game.backLog().getDisplayedMin(), 2);
    game.press(kRoleBacklogForward);
    EXPECT_EQ(game.harness.status(), CVelmora::ClickWait) << "past the newest page the view closes";
    // On closing, the backlog lets go of the bound layer and that layer is emptied.
    EXPECT_EQ(game.backLog().getBoundLayer(), nullptr);
    EXPECT_EQ(SGame::chars(game.boundLayer()), 0);
    // The game goes on from its wait.
    game.press(kRoleAdvance);
    EXPECT_EQ(game.harness.status(), CVelmora::Stopped);
}

// Pages kept with their styles and pages kept without them, in one backlog: a page without styles is drawn
// in the view's own style, wherever the styled page shown before it stood.
TEST(BackLog, APageKeptWithoutStylesStaysInTheViewsOwnPlace) {
    // A page stands where the style in force at its end puts it: each style here is closed on the next page.
    SGame game(
        "[backlog]Plain[rp][font left=150 top=120]Styled[rp][/font][backlog includefont=0]"
        "[font left=60 top=160]Bare[rp][/font][backlog includefont=1]"
        "[font left=90 top=10]Kept[rp]Now@[stop]");
    ASSERT_EQ(game.backLog().getPageCount(), 4u);
    ASSERT_TRUE(game.backLog().getPageFonts(2).empty()) << "the third page is kept without styles";
    // Position of the bound view's first laid-out line after finalizeLayout; (-1, -1) when nothing
    // is laid out.
    auto place = [&game] {
        CLinkableTextLayer& layer = game.boundLayer();
        layer.finalizeLayout();
        const auto& lines = layer.getLines();
        return lines.empty() ? TPoint<float>(-1, -1)
                             : TPoint<float>(lines.front()->getLeft(), lines.front()->getTop());
    };
    game.press(kRoleBacklogOpen);
    ASSERT_EQ(game.harness.status(), CVelmora::BacklogMode);
    // Page 3 ended with left=90 and top=10 in force.
    EXPECT_EQ(place().x, 90.0f) << "the newest page, in its own style";
    game.press(kRoleBacklogBack);
    ASSERT_EQ(game.backLog().getDisplayedMin(), 2);
    const TPoint<float> own = place();
    EXPECT_NE(own.x, 90.0f) << "the page without styles is not where the page after it stood";
    EXPECT_NE(own.x, 60.0f) << "its own styles were not kept";
    game.press(kRoleBacklogBack);
    // Page 1's font is closed only on page 2, so the style at its end is left=150, top=120.
    EXPECT_EQ(place().x, 150.0f);
    EXPECT_EQ(place().y, 120.0f);
    game.press(kRoleBacklogForward);
    ASSERT_EQ(game.backLog().getDisplayedMin(), 2);
    // Reached from the styled page 1 rather than from page 3, the page without styles still lands
    // where it stood before.
    EXPECT_EQ(place().x, own.x) << "not where the styled page before it stood";
    EXPECT_EQ(place().y, own.y);
    game.press(kRoleBacklogBack);
    game.press(kRoleBacklogBack);
    ASSERT_EQ(game.backLog().getDisplayedMin(), 0);
    EXPECT_EQ(place().x, 20.0f) << "the first page, in the style it began with";
}

TEST(BackLog, OnePageClosesOnTheFirstDownAndTheCloseKeyCloses) {
    SGame game("[backlog]A[rp]Now@[stop]");
    game.press(kRoleBacklogOpen);
    ASSERT_EQ(game.harness.status(), CVelmora::BacklogMode);
    // With one page the newest is also the oldest, so the first forward key closes the view.
    game.press(kRoleBacklogForward);
    EXPECT_EQ(game.harness.status(), CVelmora::ClickWait);
    game.press(kRoleBacklogOpen);
    ASSERT_EQ(game.harness.status(), CVelmora::BacklogMode);
    // The close key ends the mode from the page shown.
    game.press(kRoleBacklogClose);
    EXPECT_EQ(game.harness.status(), CVelmora::ClickWait);
}

TEST(BackLog, TheKeyNeedsPagesAndPermission) {
    SGame none("[backlog]Now@[stop]");
    none.press(kRoleBacklogOpen);
    EXPECT_EQ(none.harness.status(), CVelmora::ClickWait) << "an empty backlog does not open";
    SGame forbidden("[backlog allow=0]A[rp]Now@[stop]");
    forbidden.press(kRoleBacklogOpen);
    EXPECT_EQ(forbidden.harness.status(), CVelmora::ClickWait);
    // allow=0 bars the key, but exec command=backlog opens the view within two frames.
    SGame requested("[backlog allow=0]A[rp][exec command=backlog]Now@[stop]");
    requested.harness.step(2);
    EXPECT_EQ(requested.harness.status(), CVelmora::BacklogMode) << "a script may still open it";
}

TEST(BackLog, TheGameTextLeavesAndComesBackWithTheSceneTweens) {
    SGame game(
        "[scetween mode=add type=hide param=alpha diff=-255 time=50]"
        "[scetween mode=add type=show param=alpha diff=-255 time=50]"
        "[backlog]A[rp][link label=x]Now[/link]@[stop]");
    auto& text = dynamic_cast<CLinkableTextLayer&>(*game.engine().getStage().getCurrentMessageLayer());
    // The first character of the message layer's first line; its alpha shows where the scene
    // tweens stand.
    auto firstChar = [&]() -> CTextLayer::COneChar& { return *text.getLines()[0]->blocks[0]->textChars[0]; };
    ASSERT_EQ(text.getLinks().size(), 1u);
    // Ten frames let the 50 ms hide tween run out before alpha is read.
    game.press(kRoleBacklogOpen, 10);
    ASSERT_EQ(game.harness.status(), CVelmora::BacklogMode);
    EXPECT_LT(firstChar().getAlpha(), 0.01f) << "faded out";
    // While the backlog is shown the link's highlight has no click handler; it gets one back on
    // close.
    EXPECT_EQ(text.getLinks()[0]->chars[0]->highlight->getEventHandler(ILayer::Click), nullptr);
    game.press(kRoleBacklogClose, 10);
    EXPECT_GT(firstChar().getAlpha(), 0.99f) << "faded in";
    EXPECT_NE(text.getLinks()[0]->chars[0]->highlight->getEventHandler(ILayer::Click), nullptr);
}

TEST(BackLog, HiddenAndShownLayersFade) {
    // layer=icon names no layer, and hide lists box, which exists, and gone, which does not; each
    // missing name is logged in parentheses, and the view still opens and closes.
    SGame game("[lyc id=box width=8 height=8 color=FF0000][backlog layer=icon hide=box,gone]A[rp]Now@[stop]");
    game.press(kRoleBacklogOpen);
    ASSERT_EQ(game.harness.status(), CVelmora::BacklogMode);
    EXPECT_TRUE(game.harness.logContains("指定されたレイヤーが見つかりません。(gone)"));
    EXPECT_TRUE(game.harness.logContains("指定されたレイヤーが見つかりません。(icon)"));
    game.press(kRoleBacklogClose);
    EXPECT_EQ(game.harness.status(), CVelmora::ClickWait);
}

TEST(BackLog, AVoiceLinkPlaysItsVoiceAgainAndStaysClickable) {
    SGame game("[backlog][voice id=v file=v1.wav]Hi[/voice][rp]Now@[stop]");
    CVelmora& e = game.engine();
    // Sixty frames pass before the channels are emptied, so a "v" channel found later comes from
    // the link.
    game.harness.step(60);
    e.seChannels.clear();
    game.press(kRoleBacklogOpen);
    ASSERT_EQ(game.harness.status(), CVelmora::BacklogMode);
    CLinkableTextLayer& layer = game.boundLayer();
    ASSERT_EQ(layer.getLinks().size(), 1u);
    const size_t recorded = e.getSaveData().soundEffectBlocks.size();
    for (int i = 0; i < 2; ++i) {
        e.seChannels.clear();
        // The link's character is marked clicked; the frame that follows plays the voice again on
        // channel v.
        layer.getLinks()[0]->chars[0]->markClicked();
        game.harness.step(1);
        EXPECT_EQ(e.seChannels.count("v"), 1u) << "click " << i;
        EXPECT_NE(layer.getLinks()[0]->chars[0]->highlight->getEventHandler(ILayer::Click), nullptr);
    }
    // Replays from the backlog add nothing to the save data's list of sound effect blocks.
    EXPECT_EQ(e.getSaveData().soundEffectBlocks.size(), recorded) << "nothing recorded for save data";
}

TEST(BackLog, AVoiceLinkKeepsNeitherItsLayerNorTheBacklogAlive) {
    SGame game("[voice id=v file=v1.wav]Hi[/voice][rp][stop]");
    std::weak_ptr<CLinkableTextLayer> weakLayer;
    std::weak_ptr<CBackLog> weakBackLog;
    {
        auto backLog = std::make_shared<CBackLog>(&game.engine());
        // A clone of the message layer receives the page, and buildPage gives it one voice link.
        auto layer = cloneAs<CLinkableTextLayer>(*game.engine().getStage().getCurrentMessageLayer(), true);
        ASSERT_NE(layer, nullptr);
        backLog->buildPage(game.backLog().getPageFonts(0), game.backLog().getPageBlocks(0), false, layer);
        ASSERT_EQ(layer->getLinks().size(), 1u);
        weakLayer = layer;
        weakBackLog = backLog;
    }
    // Both expire once the scope's shared pointers go, so the link does not keep either object
    // alive.
    EXPECT_TRUE(weakLayer.expired());
    EXPECT_TRUE(weakBackLog.expired());
}

TEST(BackLog, ExcludedStylesAndRubyInAPage) {
    SGame game(
        "[font size=40 exclude_backlog=1]A[font size=30 exclude_backlog=]B[/font][/font]"
        "[ruby text=rr]C[/ruby][rp][stop]");
    auto layer = cloneAs<CLinkableTextLayer>(*game.engine().getStage().getCurrentMessageLayer(), true);
    // Size 20 is set before building so that the check afterwards shows every style the page
    // pushed was popped again.
    layer->property.size = 20;
    CBackLog& b = game.backLog();
    b.buildPage(b.getPageFonts(0), b.getPageBlocks(0), false, layer);
    const auto& blocks = layer->getLines()[0]->blocks;
    ASSERT_EQ(blocks.size(), 3u);
    // The blocks are A, B and C: A's size 40 was excluded and matches plain C, while B's size 30
    // with an empty exclude_backlog applied.
    EXPECT_EQ(blocks[0]->height, blocks[2]->height) << "the excluded style did not apply";
    EXPECT_GT(blocks[1]->height, blocks[0]->height) << "an empty exclude_backlog does not exclude";
    // Ruby "rr" gives two ruby characters on the C block.
    EXPECT_EQ(blocks[2]->rubyChars.size(), 2u);
    EXPECT_EQ(layer->property.size, 20) << "both styles popped";
}

TEST(BackLog, TheFreeScrollViewShowsOnlyPagesOnScreen) {
    // height=400 makes the pages tall, so 30 of them overflow the 240-pixel screen and the view
    // must scroll.
    SGame game("[font height=400]" + pages(30) + "[stop]");
    CBackLog& b = game.backLog();
    game.run("[backloglayer bind=1 id=log get_scroll_max=sm]");
    game.run("[flip]");
    // get_scroll_max is read when the tag runs, before any frame has laid the view out, so it
    // gives 0.
    EXPECT_EQ(game.harness.variable("sm"), "0") << "not laid out before its first frame";
    game.harness.step(1);
    const int newest = static_cast<int>(b.getPageCount()) - 1;
    EXPECT_EQ(b.getDisplayedMax(), newest);
    // The top goes negative as the view moves toward newer pages; 0 shows the oldest and
    // scrollMax, the lowest value, the newest.
    EXPECT_LT(b.getScrollMax(), -200);
    EXPECT_EQ(b.getTop(), b.getScrollMax()) << "the view starts at the newest page";
    const int shown = b.getDisplayedMax() - b.getDisplayedMin() + 1;
    EXPECT_GT(shown, 3);
    EXPECT_LT(shown, 20) << "only the pages on screen";
    for (int i = 0; i <= newest; ++i) {
        // Only pages in the shown range have a layer; older pages above it have none.
        EXPECT_EQ(b.getPage(i).layer != nullptr, i >= b.getDisplayedMin()) << i;
    }
    // The top is limited to the content, and a jump of many pages shows the pages now in view.
    b.setTop(100);
    // 100 is clamped to 0, the top of the oldest page.
    EXPECT_EQ(b.getTop(), 0);
    game.harness.step(1);
    EXPECT_EQ(b.getDisplayedMin(), 0);
    EXPECT_LT(b.getDisplayedMax(), 20);
    ASSERT_NE(b.getPage(0).layer, nullptr);
    // Page 0's layer is built anew and shows "P0".
    EXPECT_EQ(SGame::chars(*b.getPage(0).layer), 2);
    EXPECT_EQ(b.getPage(newest).layer, nullptr);
    b.setTop(-100000);
    // A far negative top is clamped to scrollMax.
    EXPECT_EQ(b.getTop(), b.getScrollMax());
    // The queries.
    game.run(
        "[backloglayer get_page_size=n get_displayed_page_min=lo get_displayed_page_max=hi page=3 "
        "get_page_annotation=an get_page_offset=off]");
    // All 30 pages are there; page 3's annotation and offset are read through the tag.
    EXPECT_EQ(game.harness.variable("n"), "30");
    EXPECT_EQ(game.harness.variable("an"), "a3");
    EXPECT_EQ(game.harness.variable("off"), std::to_string(static_cast<int>(b.getPage(3).offset)));
    game.run("[backloglayer page=30 get_page_offset=out]");
    // Page 30 is one past the end, so the variable is left unset.
    EXPECT_EQ(game.harness.variable("out"), "");
    // Unbinding drops every page layer.
    game.run("[backloglayer bind=0]");
    game.run("[flip]");
    game.harness.step(1);
    // Unbound, both ends of the shown range read -1 and the layer "log" is gone from the tree.
    EXPECT_EQ(b.getDisplayedMin(), -1);
    EXPECT_EQ(b.getDisplayedMax(), -1);
    EXPECT_EQ(game.engine().getStage().getRoot()->findChild("log"), nullptr);
}

// In the free-scroll view every page's text stands at the top of its place, a page kept without its
// styles too: it does not run into the page below it.
TEST(BackLog, AFreeScrollPageKeptWithoutStylesStandsAtTheTopOfItsPlace) {
    SGame game(
        "Styled[rp][backlog includefont=0]Bare[rp][backlog includefont=1]Kept[rp]"
        "[backloglayer bind=1 id=log][flip][stop]");
    // Two frames lay the view out after the script's flip.
    game.harness.step(2);
    CBackLog& b = game.backLog();
    ASSERT_EQ(b.getPageCount(), 3u);
    ASSERT_TRUE(b.getPageFonts(1).empty());
    ASSERT_EQ(b.getDisplayedMin(), 0) << "every page on screen";
    for (size_t i = 0; i < 3; ++i) {
        const auto& layer = b.getPage(i).layer;
        ASSERT_NE(layer, nullptr) << i;
        layer->finalizeLayout();
        ASSERT_FALSE(layer->getLines().empty()) << i;
        // Each page's first line starts at 0 in its own layer, and that layer stands at the page's
        // offset.
        EXPECT_EQ(layer->getLines().front()->getTop(), 0.0f) << "page " << i;
        EXPECT_EQ(layer->getTop(), b.getPage(i).offset) << "page " << i;
    }
}

// The view's page layers copy the message layer's style from the layer current at their first page; that
// copy must leave the page on screen as it is: its link keeps its highlights and answers a click.
TEST(BackLog, BindingTheFreeScrollViewLeavesTheLinksOnScreenAlone) {
    SGame game(
        "Before[rp][link label=x]Choice[/link][backloglayer bind=1 id=blog][flip][stop]\n"
        "*x\n[debugprint data=chosen][stop]");
    game.harness.step(2);
    CBackLog& b = game.backLog();
    ASSERT_EQ(b.getDisplayedMax(), 0) << "the view shows its page";
    ASSERT_NE(b.getPage(0).layer, nullptr);
    // The page's layer shows "Before" (6 characters) and carries no links.
    EXPECT_EQ(SGame::chars(*b.getPage(0).layer), 6);
    EXPECT_TRUE(b.getPage(0).layer->getLinks().empty());
    auto& layer = dynamic_cast<CLinkableTextLayer&>(*game.engine().getStage().getCurrentMessageLayer());
    EXPECT_EQ(SGame::chars(layer), 6);
    ASSERT_EQ(layer.getLinks().size(), 1u);
    ASSERT_TRUE(layer.hasEnabledLinks());
    CLinkableTextLayer::CLinkableOneChar* c = layer.getLinks()[0]->chars[0];
    ASSERT_NE(c->highlight, nullptr);
    // Calling the click handler takes the link; two frames run the jump.
    c->highlight->getEventHandler(ILayer::Click)();
    game.harness.step(2);
    EXPECT_TRUE(game.harness.logContains("chosen"));
}

TEST(BackLog, ShortContentCannotScrollAndMarginsPlaceThePages) {
    // Two short pages fill less than the screen, so scrollMax is positive and the view cannot
    // scroll.
    SGame game(pages(2) + "[backloglayer set_margin_top=10 set_margin_middle=5 set_margin_bottom=3][stop]");
    CBackLog& b = game.backLog();
    game.run("[backloglayer bind=1]");
    game.run("[flip]");
    game.harness.step(1);
    EXPECT_GT(b.getScrollMax(), 0);
    EXPECT_EQ(b.getPage(0).offset, 10);
    // Page 0 stands after the top margin of 10; page 1 after page 0's height and the middle margin
    // of 5.
    EXPECT_EQ(b.getPage(1).offset, 10 + b.getPage(0).height() + 5);
    // -5 is clamped to 0, and both pages stay shown.
    b.setTop(-5);
    EXPECT_EQ(b.getTop(), 0);
    EXPECT_EQ(b.getDisplayedMin(), 0);
    EXPECT_EQ(b.getDisplayedMax(), 1);
}

TEST(BackLog, DroppingTheOldestPageKeepsTheFreeScrollViewInStep) {
    SGame game("[font height=400]" + pages(101) + "[stop]");
    CBackLog& b = game.backLog();
    game.run("[backloglayer bind=1]");
    game.run("[flip]");
    game.harness.step(1);
    // Top 0 shows the oldest pages, the end that each new page drops.
    b.setTop(0);
    game.harness.step(1);
    ASSERT_EQ(b.getDisplayedMin(), 0);
    for (int more = 0; more < 30; ++more) {
        // Each round adds one page through single tags (annotation, text, rp); at 101 pages the
        // oldest is dropped.
        game.run("[var name=s.backlog.annotation data=late" + std::to_string(more) + "]");
        game.run("[print data=Late]");
        game.run("[rp]");
        ASSERT_EQ(b.getPageCount(), 101u);
        // Shown pages and their layers move down together; no layer is left outside the range.
        for (int i = 0; i < 101; ++i) {
            const bool inRange = i >= b.getDisplayedMin() && i <= b.getDisplayedMax();
            if (!inRange) {
                EXPECT_EQ(b.getPage(i).layer, nullptr) << i;
            }
        }
        // One frame lays the view out again before the shown layers are checked against their
        // pages.
        game.harness.step(1);
        for (int i = b.getDisplayedMin(); i <= b.getDisplayedMax(); ++i) {
            ASSERT_NE(b.getPage(i).layer, nullptr) << i;
            // A page's layer shows that page.
            const std::string data = b.getPageBlocks(i)[0].getParam("data");
            // A page's text has as many characters as the layer that draws it.
            EXPECT_EQ(SGame::chars(*b.getPage(i).layer), static_cast<int>(data.size())) << i;
        }
    }
    // A page added while the view is laid out joins the stack below the newest.
    EXPECT_GT(b.getPage(100).offset, b.getPage(99).offset);
    b.setTop(-100000);
    game.harness.step(1);
    EXPECT_EQ(b.getDisplayedMax(), 100);
    // "late29" is the last annotation set, so the newest page is the last one added.
    EXPECT_EQ(b.getPage(100).annotation, "late29");
}

TEST(BackLog, ClearingWhileAViewShowsPages) {
    // The bound view lets go of its layer first, and the mode closes on the next frame.
    SGame bound("[backlog]" + pages(3) + "Now@[stop]");
    bound.press(kRoleBacklogOpen);
    ASSERT_EQ(bound.harness.status(), CVelmora::BacklogMode);
    bound.run("[backlog clear=1]");
    EXPECT_EQ(bound.backLog().getPageCount(), 0u);
    EXPECT_EQ(bound.backLog().getBoundLayer(), nullptr);
    // The clear logs that it closed the shown backlog before erasing pages.
    EXPECT_TRUE(bound.harness.logContains("表示中のバックログを閉じてからページを消去しました。"));
    bound.press(kRoleBacklogBack);
    // The next key finds the mode gone and the game back at its wait.
    EXPECT_EQ(bound.harness.status(), CVelmora::ClickWait);

    // The free-scroll view: "backloglayer clear" waits, "backlog clear" releases the page layers first.
    SGame free(pages(3) + "[stop]");
    free.run("[backloglayer bind=1]");
    free.run("[flip]");
    free.harness.step(1);
    free.run("[backloglayer clear=1]");
    EXPECT_EQ(free.backLog().getPageCount(), 3u);
    // A clear through backloglayer is refused and logged while the view shows pages.
    EXPECT_TRUE(free.harness.logContains("バックログの表示中はページを消去できません。"));
    free.run("[backlog clear=1]");
    EXPECT_EQ(free.backLog().getPageCount(), 0u);
    EXPECT_EQ(free.backLog().getDisplayedMin(), -1);
    free.harness.step(2);
    free.run("[print data=P0]");
    free.run("[rp]");
    free.harness.step(2);
    // A page added after the clear is laid out as page 0.
    EXPECT_EQ(free.backLog().getDisplayedMax(), 0) << "the view lays out again";
}

TEST(BackLog, TheBacklogTagClearsForAnyValueButZero) {
    // Any value but "0", empty and "yes" too, clears; a tag without clear keeps the pages.
    const struct {
        const char* tag;
        size_t pagesLeft;
    } cases[] = {
        {"[backlog clear=]", 0},  {"[backlog clear=1]", 0}, {"[backlog clear=yes]", 0},
        {"[backlog clear=0]", 2}, {"[backlog]", 2},
    };
    for (const auto& c : cases) {
        SGame game(pages(2) + "[stop]");
        ASSERT_EQ(game.backLog().getPageCount(), 2u);
        game.run(c.tag);
        EXPECT_EQ(game.backLog().getPageCount(), c.pagesLeft) << c.tag;
    }
}

TEST(BackLog, TheBacklogTagSettings) {
    SGame game(
        "[chgmsg id=other][backlog allow=0 layer=x][chgmsg id=msg][backlog allow=0]"
        "[backlog messagelayer=bl layer=icon][chgmsg id=other][backlog][chgmsg id=msg][stop]");
    CVelmora& e = game.engine();
    EXPECT_TRUE(e.backlogAllowed) << "an absent allow allows";
    EXPECT_EQ(e.backlogLayer, "bl");
    // Naming the backlog message layer makes one under that name without making it current.
    EXPECT_EQ(e.getStage().messageLayers.count("bl"), 1u);
    EXPECT_EQ(e.currentMessageLayer, "msg");
    EXPECT_EQ(e.getStage().getCurrentMessageLayer(), e.getStage().messageLayers.at("msg").first);
    EXPECT_TRUE(e.backlogIcons["msg"].flag);
    EXPECT_EQ(e.backlogIcons["msg"].layer, "icon");
    EXPECT_FALSE(e.backlogIcons["other"].flag);
    game.run("[backlog hide=a,b includefont=0]");
    EXPECT_EQ(e.backlogHideLayers, (std::set<std::string>{"a", "b"}));
    EXPECT_FALSE(e.backlogIncludeFont);
    // A [backlog] without layer clears the icon flag of the current layer "msg".
    EXPECT_FALSE(e.backlogIcons["msg"].flag) << "no layer clears the flag";
}

TEST(BackLog, BadInputIsLoggedAndNothingBreaks) {
    // Binding before any page does nothing; a path through an image layer cannot hold the view.
    SGame game(
        "[backloglayer bind=1][backlog messagelayer=nosuch.msg][lyc id=pic width=8 height=8 "
        "color=FF0000]A[rp]"
        "[backloglayer bind=1 id=pic.log]Now@[stop]");
    // Neither bad bind stops the script: it still reaches its wait.
    EXPECT_EQ(game.harness.status(), CVelmora::ClickWait);
    game.harness.step(2);
    // A backlog message layer that cannot be found later on: the key logs and does nothing.
    game.engine().getStage().messageLayers.erase("nosuch.msg");
    game.press(kRoleBacklogOpen);
    EXPECT_EQ(game.harness.status(), CVelmora::ClickWait);
    EXPECT_TRUE(game.harness.logContains("バックログを表示するメッセージレイヤーがありません。(pic.log)"))
        << ::testing::PrintToString(game.harness.log());
    game.run("[backloglayer bind=1 id=]");
    // An empty id is refused and logged with empty parentheses.
    EXPECT_TRUE(game.harness.logContains("指定されたレイヤーに置けません。()"));
    // A path deeper than the layer tree allows is refused as every layer tag refuses it.
    std::string deep = "d";
    // "d" plus kMaxLayerDepth ".d" parts is one level more than the tree allows.
    for (size_t i = 0; i < kMaxLayerDepth; ++i) {
        deep += ".d";
    }
    game.run("[backloglayer bind=1 id=" + deep + "]");
    EXPECT_TRUE(game.harness.logContains("[backloglayer bind=\"1\" id=\"" + deep +
                                         "\"] レイヤーの階層が深すぎます（64 段まで）。"));
    EXPECT_EQ(game.backLog().getBoundLayer(), nullptr);
    // Margins that are not finite leave both at 0, and page -1 sets no variable.
    game.run("[backloglayer set_margin_top=nan set_margin_middle=inf page=-1 get_page_offset=x]");
    EXPECT_EQ(game.backLog().marginTop, 0);
    EXPECT_EQ(game.backLog().marginMiddle, 0);
}

}  // namespace
}  // namespace velmora
