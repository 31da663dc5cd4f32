// The methods of the engine object that Lua code calls: script control, files, text, input and the
// desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "LuaTestSupport.h"
#include "app/CGameWindow.h"
#include "app/CVelmoraInput.h"
#include "foundation/CVelmoraPackFile.h"
#include "foundation/FilePaths.h"
#include "foundation/SystemServices.h"
#include "foundation/TextEncoding.h"
#include "graphics/CStage.h"
#include "graphics/CSurface.h"
#include "graphics/CSurfaceManager.h"
#include "graphics/codec/CPng.h"
#include "lua/CLuaBreakpoints.h"
#include "platform/null/CNullWindowSystem.h"
#include "platform/posix/CPosixSystemServices.h"
#include "save/CSaveData.h"
#include "script/CVelmoraVariables.h"
#include "tests/graphics/tags/LayerTagTestSupport.h"
#include "tests/support/NullServicesScope.h"
#include "tests/text/FontTestSupport.h"
#include "text/CFontRenderer.h"
#include "text/FontCacheDump.h"

namespace velmora {
namespace {

// A game that stops at once; each test runs Lua functions on it through calls of its own.
class CLuaMethods : public ::testing::Test {
protected:
    void SetUp() override {
        game = luaGame("function call(self) last = assert(loadstring(code))()(self) end",
                       "*here\n[var name=a data=1]\n");
    }
    void TearDown() override { CVelmoraPackFile::resetMagicPaths(); }

    // Runs the body of a function of self and returns what it returns, as text ("nil" for nil).
    std::string call(const std::string& body) {
        CLua& lua = game->engine().getLua();
        std::string code = "return function(self) " + body + " end";
        lua_State* L = lua.getState();
        lua_pushlstring(L, code.data(), code.size());
        lua_setglobal(L, "code");
        if (lua.callFunction("call")) {
            ADD_FAILURE() << body << ": " << lua.resultText;
            return std::string();
        }
        return luaText(*game, "last");
    }

    std::unique_ptr<CEngineHarness> game;
};

TEST_F(CLuaMethods, StackStatusAndPosition) {
    CVelmora& engine = game->engine();
    engine.callStack.push_back(CVelmora::CCaret("outer.iet", 4));
    engine.getCaret().pendingBlocks.push_back(CScriptBlock("var", "name", "x", 9));
    EXPECT_EQ(call("local s = self:getScriptStack()\n"
                   "local p = s[2].reservedCommands[1]\n"
                   "return #s .. s[1].file .. s[1].index .. s[2].file .. #s[1].reservedCommands .. p.command "
                   ".. p.line .. p.parameter.name"),
              "2outer.iet4main.iet0var9x");
    EXPECT_EQ(call("self:setScriptStack{file = 'other.iet', index = 7.2} return self:getScriptStatus()"),
              "3");
    EXPECT_EQ(engine.getCaret().file, "other.iet");
    EXPECT_EQ(engine.getCaret().index, 7);
    EXPECT_EQ(call("self:setScriptStatus(0) return self:getScriptStatus()"), "0");
    EXPECT_EQ(engine.getCaret().previousStatus, CVelmora::Stopped);
    engine.getCaret().waitFor.waitTime = true;
    engine.getCaret().waitFor.waitUntil = 1234;
    engine.getCaret().waitFor.waitSe = true;
    engine.getCaret().waitFor.waitSeChannel = "voice";
    EXPECT_EQ(call("local w = self:getScriptWaitReason() return w.time .. w.sound .. tostring(w.video)"),
              "1234voicenil");
}

// A wait that Lua leaves with setScriptStatus is left whole, with what would have ended it: the end of a
// synchronous tween that lytweendel finishes while the script runs on no longer puts the script back into
// that wait, where nothing ended it, and the time of a wait for a time no longer ends the click wait that
// follows.
TEST(LuaScriptStatus, AWaitLuaLeavesIsLeftWhole) {
    const struct {
        const char* what;
        const char* wait;
        const char* after;  // what the script does once Lua has left the wait
        CVelmora::STATUS rest;
        const char* reached;  // whether the tag after it ran
    } cases[] = {
        {"sync tween finished meanwhile", "[lytween id=10 param=left from=0 to=200 time=6000 sync=1]",
         "[lytweendel id=10]", CVelmora::Stopped, "1"},
        {"wait for a time, then a click wait", "[wait time=2000]", "@", CVelmora::ClickWait, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CEngineHarness game({{"main.iet", std::string("[lua]\n") +
                                              "function hook(e)\n"
                                              "  if not left and e:getScriptStatus() == 4 then\n"
                                              "    left = true\n"
                                              "    e:setScriptStatus(0)\n"
                                              "  end\n"
                                              "end\n"
                                              "function arm(e) e:setEventHandler{onEnterFrame = 'hook'} end\n"
                                              "[/lua]\n"
                                              "[lyc id=10 file=red.png]\n"
                                              "[calllua function=arm]\n" +
                                              c.wait + "\n[var name=t.past data=1]\n" + c.after +
                                              "\n[var name=t.after data=1]\n[stop]\n"}});
        game.writeFile("red.png", testing::solidPng(16, 8, kSurfaceArgb, 0xFFFF0000u));
        ASSERT_FALSE(game.boot());
        // Well past the time either wait would have ended at.
        game.step(300);
        EXPECT_EQ(game.variable("t.past"), "1") << "Lua left the wait";
        EXPECT_EQ(game.variable("t.after"), c.reached);
        EXPECT_EQ(game.status(), c.rest);
    }
}

TEST_F(CLuaMethods, ScriptBlocksAndSizes) {
    game->writeFile("other.iet", "[lua]\nloadedOther = true\n[/lua]\n[var name=o data=2]\n");
    EXPECT_EQ(call("local b = self:getScriptBlock{} return b.command .. b.line"), "lua3");
    EXPECT_EQ(
        call("local b = self:getScriptBlock{file = 'other', index = 1} return b.command .. b.parameter.data"),
        "var2");
    EXPECT_EQ(luaText(*game, "loadedOther"), "true");  // loading ran its Lua section
    EXPECT_EQ(call("return next(self:getScriptBlock{index = 99})"), "nil");
    EXPECT_TRUE(game->logContains(
        "Lua: getScriptBlockの引数が不正です。指定されたファイルまたはブロックは見つかりません"));
    EXPECT_EQ(call("return self:getScriptSize('') .. ',' .. self:getScriptSize('other.iet')"), "3,2");
    EXPECT_EQ(call("return self:getScriptSize('missing')"), "nil");
    EXPECT_TRUE(game->logContains("Lua: getScriptSizeの引数が不正です。指定されたファイルは見つかりません"));
}

// A script whose Lua section asks for the script itself while it loads is parsed once: the inner request
// is refused with a logged error instead of parsing it again and again.
TEST_F(CLuaMethods, AScriptIsNotLoadedAgainFromItsOwnLuaSection) {
    game->writeFile("self.iet",
                    "[lua]\nloads = (loads or 0) + 1\ninner = engine:getScriptSize('self')\n[/lua]\n"
                    "[var name=s data=1]\n");
    EXPECT_EQ(call("engine = self return self:getScriptSize('self')"), "2");
    EXPECT_EQ(luaText(*game, "loads"), "1");
    EXPECT_EQ(luaText(*game, "inner"), "nil");
    EXPECT_EQ(countLines(*game, "このスクリプトはまだ読み込み中です。(self.iet)"), 1);
    // Loaded, it is found at once from then on.
    EXPECT_EQ(call("return self:getScriptSize('self.iet')"), "2");
    EXPECT_EQ(luaText(*game, "loads"), "1");
}

TEST_F(CLuaMethods, DebugSkipTargets) {
    CVelmora& engine = game->engine();
    call("self:debugSkip{index = 5, label = 'here'}");
    EXPECT_EQ(engine.debugSkipTarget, 5);
    call("self:debugSkip{line = 999}");
    EXPECT_TRUE(
        game->logContains("Lua: "
                          "debugSkipのターゲットを見つけられませんでした。lineパラメータまたはlabelパラメータ"
                          "を確認してください"));
    EXPECT_EQ(engine.debugSkipTarget, 5);
    call("self:debugSkip{label = 'here'}");
    EXPECT_EQ(engine.debugSkipTarget, engine.labelTable["main.iet"]["here"]);
    call("self:debugSkip{index = 0}");
    call("self:debugSkip{line = 7}");
    EXPECT_EQ(engine.scriptCache["main.iet"][static_cast<size_t>(engine.debugSkipTarget)].name, "stop");
    call("self:debugSkip{index = 0}");
    EXPECT_EQ(engine.debugSkipTarget, 0);
}

TEST_F(CLuaMethods, VariablesClockAndRandomNumbers) {
    EXPECT_EQ(call("return self:var('1+2') .. '|' .. self:var('(((') .. '|' .. self:var('a')"), "3||1");
    game->engine().frameCount = 0x80000005u;
    EXPECT_EQ(call("return self:getFrameNumber()"), "5");
    EXPECT_EQ(call("local r = self:random() return r >= 0 and r <= 65535 and math.floor(r) == r"), "true");
    EXPECT_EQ(call("return self:now() >= 0"), "true");
}

TEST_F(CLuaMethods, IncludeRunsFilesOnceAndReportsWhatFails) {
    game->writeFile("inc.lua",
                    "includes = (includes or 0) + 1\nlocal self = CLua and ...\nerror('inside')\n");
    game->writeFile(
        "say.lua",
        "function say(self)\n  self:debug('from the file')\n  self:debug{data = 'raw', raw = true}\nend\n");
    call("self:include('inc.lua') self:include('say.lua') self:include('nothing.lua') say(self)");
    EXPECT_EQ(luaText(*game, "includes"), "1");
    EXPECT_TRUE(game->logContains("Lua: inc.lua:3: inside"));
    EXPECT_TRUE(game->logContains("Lua: includeで対象のファイルが見つかりません"));
    EXPECT_EQ(countLines(*game, "say.lua(2): from the file"), 1);
    EXPECT_EQ(countLines(*game, "raw"), 1);
}

TEST_F(CLuaMethods, FilesAndMagicPaths) {
    game->writeFile("data/blob.bin", std::string("a\0b", 3));
    EXPECT_EQ(
        call(
            "local d = self:file('data/blob.bin') return #d .. tostring(self:isFileExists('data/blob.bin'))"),
        "3true");
    EXPECT_EQ(call("self:setMagicPath{'box', 'data'} return #self:file(':box/blob.bin')"), "3");
    EXPECT_EQ(call("self:setMagicPath{'box', ''} return tostring(self:file(':box/blob.bin'))"), "nil");
    EXPECT_TRUE(game->logContains("Lua: 指定されたファイルが見つかりません"));
    EXPECT_EQ(call("return tostring(self:isFileExists('none'))"), "false");
    EXPECT_EQ(call("return tostring(self:loadPngComments('none.png'))"), "nil");
    EXPECT_TRUE(game->logContains("Lua: loadPngCommentsで対象のファイルが見つかりません"));
}

TEST_F(CLuaMethods, SurfacesAreBoundQueuedAndReleasedInTheImageCache) {
    auto picture = makeSurface();
    ASSERT_FALSE(picture->create(4, 2, kSurfaceArgb, 0));
    picture->fill(0xFF336699);
    for (const char* name : {"pic.png", "later.png"}) {
        ASSERT_FALSE(CPng().saveToFile(picture, name, kEncodingUtf8, EFileBase::Game));
    }
    CSurfaceManager& images = *game->engine().getStage().getSurfaceManager();
    call("self:bindSurface('pic.png') self:bindSurface('pic.png')");
    const auto inUse = images.surfacesInUse();
    ASSERT_EQ(inUse.count("pic.png"), 1u);
    EXPECT_EQ(inUse.at("pic.png")->getPixel({3, 1}), 0xFF336699u);
    EXPECT_EQ(images.getUseCount(inUse.at("pic.png").get()), 2);
    call("self:unbindSurface('pic.png')");
    EXPECT_EQ(images.getUseCount(inUse.at("pic.png").get()), 1);
    call("self:unbindSurface('pic.png')");
    EXPECT_EQ(images.surfacesInUse().count("pic.png"), 0u);

    // With the loader held, queued loads stay queued.
    images.stopLoader();
    EXPECT_EQ(call("return tostring(self:isLoadingSurface())"), "false");
    call("self:bindSurfaceAsync('later.png')");
    EXPECT_EQ(call("return tostring(self:isLoadingSurface('later.png')) .. "
                   "tostring(self:isLoadingSurface('pic.png')) "
                   ".. tostring(self:isLoadingSurface()) .. tostring(self:isLoadingSurface(5))"),
              "truefalsetruetrue");
    call("self:clearSurfaceLoadQueue()");
    EXPECT_EQ(call("return tostring(self:isLoadingSurface())"), "false");
    call("self:bindSurfaceAsync('later.png') self:unbindSurface('later.png')");
    EXPECT_EQ(call("return tostring(self:isLoadingSurface('later.png'))"), "false");
    call("self:bindSurfaceAsync('later.png')");
    images.startLoader();
    for (int i = 0; i < 2500 && images.surfacesInUse().count("later.png") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(images.surfacesInUse().count("later.png"), 1u);

    call("self:bindSurface(nil)");
    EXPECT_TRUE(game->logContains("Lua: bindSurfaceの引数が不正です"));
}

TEST_F(CLuaMethods, PngCommentsComeBackAsATable) {
    auto picture = makeSurface();
    ASSERT_FALSE(picture->create(2, 2, kSurfaceRgb, 0));
    ASSERT_FALSE(CPng().saveToFile(picture, "notes.png", kEncodingUtf8, EFileBase::Game,
                                   {{"Title", "a title"}, {"Comment", "two words"}}));
    EXPECT_EQ(call("local c = self:loadPngComments('notes.png') return c.Title .. '|' .. c.Comment"),
              "a title|two words");
    game->writeFile("fake.png", "not a png at all");
    EXPECT_EQ(call("return tostring(self:loadPngComments('fake.png'))"), "nil");
    EXPECT_TRUE(game->logContains("Lua: loadPngCommentsで対象のファイルからコメントを読み込めません"));

    // A file whose comments are not found within the chunks looked at is refused for that limit, named
    // where the call stands.
    std::string many("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i <= 65536; ++i) {
        many += std::string("\0\0\0\0leRs", 8) + std::string(4, '\0');
    }
    game->writeFile("many.png", many + std::string("\0\0\0\0IEND", 8) + std::string(4, '\0'));
    game->takeLog();
    EXPECT_EQ(call("return tostring(self:loadPngComments('many.png'))"), "nil");
    EXPECT_EQ(game->takeLog(),
              std::vector<std::string>{"Lua: PNG ファイルのチャンクが多すぎます（65536 個まで）。"});
}

// The save writer compresses and writes on its own thread; the file methods wait for it, so a slot saved
// just before is there for them as it is for the script (the save folder is the game folder here). A
// large variable makes the write take a while.
TEST_F(CLuaMethods, FileMethodsSeeASaveMadeJustBefore) {
    const struct {
        const char* name;
        const char* query;
        const char* expected;
    } cases[] = {
        {"isFileExists", "return tostring(self:isFileExists('x.dat'))", "true"},
        {"file", "return #self:file('x.dat') > 0", "true"},
        // A slot file is no PNG: the file is found, its comments are not.
        {"loadPngComments", "return self:loadPngComments('x.dat')", "nil"},
    };
    call(
        "local parts = {} for i = 1, 40000 do parts[i] = tostring(i * 7919 % 100003) end "
        "self:tag{'var', name = 'big', data = table.concat(parts, ',')}");
    for (const auto& c : cases) {
        game->takeLog();
        game->engine().getSaveData().flushWrites();
        std::filesystem::remove(std::filesystem::path(CFileBases::getSaveFolder()) / "x.dat");
        EXPECT_EQ(call(std::string("self:tag{'save', file = 'x.dat'} ") + c.query), c.expected) << c.name;
        const std::vector<std::string> lines = game->takeLog();
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find("見つかりません"), std::string::npos) << c.name << ": " << line;
        }
    }
    EXPECT_TRUE(game->logContains("Lua: loadPngCommentsで対象のファイルからコメントを読み込めません"));
}

// "include" of a file that a save has just written finds it too (here a slot file, which is no Lua).
TEST_F(CLuaMethods, IncludeSeesASaveMadeJustBefore) {
    call(
        "local parts = {} for i = 1, 40000 do parts[i] = tostring(i * 7919 % 100003) end "
        "self:tag{'var', name = 'big', data = table.concat(parts, ',')}");
    game->takeLog();
    call("self:tag{'save', file = 'x.dat'} self:include('x.dat')");
    EXPECT_FALSE(game->logContains("Lua: includeで対象のファイルが見つかりません"));
}

TEST_F(CLuaMethods, ConvertEncodingNamesAndDetection) {
    // "あ" in UTF-8 and Shift_JIS.
    EXPECT_EQ(call("local s = self:convertEncoding{from = 'utf8', to = 'sjis', source = '\\227\\129\\130'}\n"
                   "return s:byte(1) .. ',' .. s:byte(2)"),
              "130,160");
    EXPECT_EQ(call("return self:convertEncoding{to = 'utf8', source = '\\130\\160\\130\\162'}"), "あい");
    EXPECT_EQ(call("return self:convertEncoding{to = 'utf8', source = '\\164\\162\\164\\164'}"), "あい");
    EXPECT_EQ(call("return self:convertEncoding{from = 'jis', to = 'utf8', source = '\\27$B$\"\\27(B'}"),
              "あ");
}

TEST_F(CLuaMethods, KeyOverridesAndPointer) {
    EXPECT_EQ(call("self:overrideKey{key = 13, status = 8}\n"
                   "return tostring(self:isDownEdge(13)) .. tostring(self:isDown(13)) .. "
                   "tostring(self:isPush(400))"),
              "truefalsefalse");
    EXPECT_EQ(game->engine().getInput().getOverride(13), 9);
    call("self:overrideKey{}");
    EXPECT_EQ(game->engine().getInput().getOverride(13), 0);
    EXPECT_EQ(call("local p = self:getMousePoint() return type(p.x) .. type(p.y) .. self:getTouchCount() .. "
                   "tostring(next(self:getTouchPoint()))"),
              "numbernumber0nil");
    call("self:setUseGlobalCapture(true)");
    EXPECT_TRUE(game->engine().getInput().getUseGlobalCapture());
}

TEST_F(CLuaMethods, DesktopClipboardWindowAndStubs) {
    call("self:writeClipboard('copied')");
    auto& windows = static_cast<CNullWindowSystem&>(game->engine().getWindow()->getWindowSystem());
    EXPECT_EQ(windows.clipboard, "copied");
    // The window system's own handle, as a signed 32-bit number; "0" where the window system has none.
    auto& window = static_cast<CNullWindow&>(*game->engine().getWindow()->getHandle());
    EXPECT_EQ(call("return self:getWindowHandle()"), "0");
    window.nativeHandle = 0x2A00007;
    EXPECT_EQ(call("return self:getWindowHandle()"), "44040199");
    window.nativeHandle = 0x9A000005;
    EXPECT_EQ(call("return self:getWindowHandle()"), "-1711276027");
    EXPECT_EQ(call("return tostring(self:initNis(1)) .. tostring(self:dumpMemoryStatus())"), "nilnil");
    call("self:callOeAPI{}");
    EXPECT_TRUE(game->logContains("Lua: initNisはWindowsのみをサポートします"));
    EXPECT_TRUE(game->logContains("Lua: dumpMemoryStatusはVitaのみをサポートします"));
    EXPECT_TRUE(game->logContains("Lua: callOeAPIはSwitchのみをサポートします"));
}

// "callShellExecute" starts a program of the game folder with "option" as its parameters: with "block" it
// returns the program's exit code, without it the code of a process still running; "hide" keeps the
// program's output off the engine's console.
TEST_F(CLuaMethods, ShellExecuteStartsAProgramOfTheGameAndWaitsWithBlock) {
    CPosixSystemServices posix;
    setSystemServices(&posix);
    namespace fs = std::filesystem;
    const fs::path folder = CFileBases::getGameFolder();
    // The output the program was given is read before its own redirection opens anything.
    game->writeFile("tools/stamp.sh", "#!/bin/sh\nout=$(readlink /proc/$$/fd/1)\n"
                                      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > stamped.txt\n"
                                      "printf '%s\\n' \"$out\" >> stamped.txt\nexit 42\n");
    fs::permissions(folder / "tools/stamp.sh", fs::perms::owner_exec, fs::perm_options::add);
    auto stamped = [&] {
        std::ifstream in(folder / "stamped.txt");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(call("return self:callShellExecute{file = 'tools/stamp.sh', option = '1 \"two words\"', "
                   "hide = true, block = true}"),
              "42");
    EXPECT_EQ(stamped(), "1\ntwo words\n/dev/null\n");
    fs::remove(folder / "stamped.txt");
    EXPECT_EQ(call("return self:callShellExecute{file = 'tools/stamp.sh'}"), "259");
    for (int i = 0; i < 500 && stamped().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(stamped().empty());
    // Nothing outside the game folder, and no parameters for what is not a program.
    EXPECT_EQ(call("return self:callShellExecute{file = '../stamp.sh', option = 'x', block = true}"), "0");
    EXPECT_EQ(call("return self:callShellExecute{file = 'main.iet', option = 'x', block = true}"), "0");
    setSystemServices(nullptr);
}

TEST_F(CLuaMethods, RestoreFontCacheTakesInADumpOfTheGame) {
    resetGlyphCaches();
    auto font = std::make_shared<testing::CFakeFont>();
    font->addSolid('A', 4, 4, 0, 0, 5);
    CFontRenderer renderer({font}, std::make_shared<CSoftwareRenderer>());
    ASSERT_FALSE(renderer.setFont("fake", 24, false, false));
    CFontRenderer::CCharSurface glyph;
    renderer.renderChar(glyph, 'A', 0xFFFFFF, 0, 0);
    saveFontCache("dump/", kEncodingUtf8);
    resetGlyphCaches();

    call("self:restoreFontCache('dump/')");
    ASSERT_EQ(glyphCache().size(), 1u);
    EXPECT_NE(glyphCache().begin()->second.page, nullptr);
    EXPECT_EQ(glyphCache().begin()->second.advance, 5);
    call("self:restoreFontCache(1)");
    EXPECT_TRUE(game->logContains("restoreFontCacheの引数が不正です"));
    resetGlyphCaches();
}

TEST_F(CLuaMethods, OutsideTheFramesSafePointsLoadsAndResetsWaitForTheNextFrame) {
    CVelmora& engine = game->engine();
    size_t before = engine.deferredCalls.size();
    call("self:tag('reset') self:loadFromMemory(self:saveToMemory())");
    EXPECT_EQ(engine.deferredCalls.size(), before + 2);
    EXPECT_EQ(engine.getStatus(), CVelmora::Stopped);
}

// The bound on waiting loads drops only loads and resets: the frame's other deferred work (the release of a
// closed text field) stays in the queue and runs.
TEST_F(CLuaMethods, WaitingLoadsPastTheirLimitLeaveTheFramesOtherCallsInTheQueue) {
    CVelmora& engine = game->engine();
    bool ran = false;
    engine.deferredCalls.push_back([&ran] { ran = true; });
    call("for i = 1, 100 do self:tag{'load', file = i % 2 == 0 and 'one.dat' or 'two.dat'} end");
    EXPECT_EQ(engine.deferredCalls.size(), 17u);
    game->step();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(engine.deferredCalls.empty());
}

// Lua code that loads a game reads the loaded values right after the call, and the script goes on from the
// loaded position: nothing after the "calllua" runs on the game as it was.
TEST(CLuaLoads, ALoadFromLuaRestoresBeforeTheCallReturns) {
    const struct {
        const char* what;
        const char* save;
        const char* load;
        const char* after;
    } cases[] = {
        {"loadFromMemory", "saved = self:saveToMemory()", "self:loadFromMemory(saved)", "1"},
        {"the load tag", "self:tag{'save', file = 'lua.dat'}", "self:tag{'load', file = 'lua.dat'}", "1"},
        {"the reset tag", "", "self:tag('reset')", "0"},
    };
    for (const auto& c : cases) {
        auto game = luaGame(std::string("function saveIt(self) ") + c.save +
                                " end\n"
                                "function loadIt(self)\n"
                                "  if done then return end\n"
                                "  done = true\n  " +
                                c.load +
                                "\n  after = self:var('x')\n"
                                "end\n"
                                "function mark(self) marked = true end\n",
                            "[var name=x data=1]\n[calllua function=saveIt]\n@\n[var name=x data=2]\n"
                            "[calllua function=loadIt]\n[calllua function=mark]\n");
        ASSERT_EQ(game->status(), CVelmora::ClickWait) << c.what;
        game->pressRole(0);
        game->step();
        EXPECT_EQ(luaText(*game, "done"), "true") << c.what;
        EXPECT_EQ(luaText(*game, "after"), c.after) << c.what;
        EXPECT_EQ(luaText(*game, "marked"), "nil") << c.what;
        EXPECT_EQ(game->status(), CVelmora::ClickWait) << c.what;
        EXPECT_EQ(game->variable("x"), "1") << c.what;
        EXPECT_TRUE(game->engine().deferredCalls.empty()) << c.what;
    }
}

// Bytes that are no memory save are refused before the engine is touched, from any Lua context: the error
// is logged, the game keeps its state and goes on.
TEST(CLuaLoads, AMemoryLoadOfDamagedBytesIsRefusedAndTheGameGoesOn) {
    for (const char* bytes : {"'xyz'", "''", "string.sub(saved, 1, #saved - 1)"}) {
        for (const char* context : {"calllua", "tag filter"}) {
            const bool filter = std::string(context) == "tag filter";
            auto game = luaGame(std::string("function saveIt(self) saved = self:saveToMemory() end\n"
                                            "function loadIt(self)\n"
                                            "  self:loadFromMemory(") +
                                    bytes +
                                    ")\n"
                                    "  after = self:var('x')\n"
                                    "end\n"
                                    "function filter(self, params)\n"
                                    "  if params.name == 'z' then loadIt(self) end\n"
                                    "  return 0\n"
                                    "end\n"
                                    "function install(self) self:setTagFilter{var = filter} end\n",
                                "[var name=x data=1]\n[calllua function=saveIt]\n[var name=x data=2]\n" +
                                    std::string(filter ? "[calllua function=install]\n[var name=z data=1]\n"
                                                       : "[calllua function=loadIt]\n") +
                                    "[var name=y data=1]\n");
            const std::string what = std::string(bytes) + " from " + context;
            EXPECT_TRUE(game->logContains("inMemoryLoadのデータが壊れているため読み込みませんでした"))
                << what;
            EXPECT_EQ(luaText(*game, "after"), "2") << what;
            game->step(2);
            EXPECT_EQ(game->variable("x"), "2") << what;
            EXPECT_EQ(game->variable("y"), "1") << what << ": the game goes on";
            EXPECT_EQ(game->status(), CVelmora::Stopped) << what;
            EXPECT_TRUE(game->engine().deferredCalls.empty()) << what;
        }
    }
}

// A game in which x is 1 at the first click wait and 2 at the second, each kept there by the block given
// (a memory save into the Lua variable one or two, or a slot file), and whose hook at the third runs loads
// inside the "@" handler, where the engine cannot be rebuilt; returned once the hook has run.
std::unique_ptr<CEngineHarness> runLoadsInAHook(const char* keepOne, const char* keepTwo,
                                                const std::string& loads, const char* what) {
    auto game = luaGame(std::string("function saveOne(self) one = self:saveToMemory() end\n"
                                    "function saveTwo(self) two = self:saveToMemory() end\n"
                                    "function arm(self) self:setEventHandler{onClickWaitIn = 'hook'} end\n"
                                    "function hook(self)\n"
                                    "  self:setEventHandler{onClickWaitIn = ''}\n"
                                    "  done = true\n  ") +
                            loads + "\nend\n",
                        std::string("[var name=x data=1]\n") + keepOne + "\n@\n[var name=x data=2]\n" +
                            keepTwo + "\n@\n[var name=x data=3]\n[calllua function=arm]\n@\n");
    // Past both click waits; the key is let go in between.
    for (int click = 0; click < 2; ++click) {
        game->stepThroughWrites();
        EXPECT_EQ(game->status(), CVelmora::ClickWait) << what;
        game->step();
        game->pressRole(0);
        game->step();
    }
    game->stepThroughWrites();
    EXPECT_EQ(luaText(*game, "done"), "true") << what;
    return game;
}

// Memory loads asked for where the engine cannot be rebuilt (here a hook called inside the "@" handler) wait
// for the frame's safe point; asked for again and again meanwhile, they wait as one, the newest, since each
// would replace everything the one before it rebuilt. A reset asked for between two loads keeps its place.
TEST(CLuaLoads, MemoryLoadsThatWaitForTheSafePointWaitAsOne) {
    const struct {
        const char* what;
        const char* loads;
        size_t waiting;
        const char* x;
    } cases[] = {
        {"a loop of loads", "for i = 1, 1000 do self:loadFromMemory(i % 2 == 0 and one or two) end", 1u, "1"},
        {"a reset between", "self:loadFromMemory(one) self:tag('reset') self:loadFromMemory(two)", 3u, "2"},
        {"after a load tag", "self:tag{'load', file = 'none.dat'} self:loadFromMemory(one)", 2u, "1"},
    };
    for (const auto& c : cases) {
        auto game =
            runLoadsInAHook("[calllua function=saveOne]", "[calllua function=saveTwo]", c.loads, c.what);
        EXPECT_EQ(game->engine().deferredCalls.size(), c.waiting) << c.what;
        game->step();
        EXPECT_TRUE(game->engine().deferredCalls.empty()) << c.what;
        EXPECT_EQ(game->variable("x"), c.x) << c.what;
        EXPECT_EQ(game->status(), CVelmora::ClickWait) << c.what;
    }
}

// The "load" and "reset" tags asked for where the engine cannot be rebuilt wait for the frame's safe point:
// the same tag asked for again and again waits once; different ones wait in their order, at most
// kMaxWaitingLoads of them, past which the oldest go with a logged error, and the newest is what the game
// comes to. A load of another slot does not take the place of the one before it, which stands in should it
// fail.
TEST(CLuaLoads, LoadAndResetTagsThatWaitForTheSafePointAreBounded) {
    const struct {
        const char* what;
        const char* loads;
        size_t waiting;
        const char* x;
        bool dropped;
    } cases[] = {
        {"a loop of loads of one slot", "for i = 1, 1000 do self:tag{'load', file = 'two.dat'} end", 1u, "2",
         false},
        {"a loop of resets", "for i = 1, 1000 do self:tag('reset') end", 1u, "1", false},
        {"a reset between loads",
         "self:tag{'load', file = 'two.dat'} self:tag('reset') "
         "self:tag{'load', file = 'two.dat'}",
         3u, "2", false},
        {"loads of two slots in turn",
         "for i = 1, 1000 do self:tag{'load', file = i % 2 == 0 and 'one.dat' or 'two.dat'} end", 16u, "1",
         true},
        {"loads of a missing slot after one that loads",
         "self:tag{'load', file = 'two.dat'} self:tag{'load', file = 'missing.dat'}", 2u, "2", false},
    };
    const std::string dropped =
        "待っているロードとリセットが多すぎるため、古いものを取り消しました（16 件まで）";
    for (const auto& c : cases) {
        auto game = runLoadsInAHook("[save file=one.dat]", "[save file=two.dat]", c.loads, c.what);
        EXPECT_EQ(game->engine().deferredCalls.size(), c.waiting) << c.what;
        int reports = 0;
        for (const std::string& line : game->log()) {
            reports += line.find(dropped) != std::string::npos;
        }
        EXPECT_EQ(reports, c.dropped ? 1 : 0) << c.what;
        game->step();
        EXPECT_TRUE(game->engine().deferredCalls.empty()) << c.what;
        // A reset runs the script again from its start, through its save.
        game->stepThroughWrites();
        EXPECT_EQ(game->variable("x"), c.x) << c.what;
        EXPECT_EQ(game->status(), CVelmora::ClickWait) << c.what;
    }
}

// A tag filter that loads a game: the tag it was offered belongs to the game before the load and is not run.
TEST(CLuaLoads, ATagFilterThatLoadsDropsTheTagItWasOffered) {
    auto game = luaGame(
        "function saveIt(self) saved = self:saveToMemory() end\n"
        "function filter(self, params)\n"
        "  if params.name == 'y' then self:loadFromMemory(saved) end\n"
        "  return 0\n"
        "end\n"
        "function install(self) self:setTagFilter{var = filter} end\n",
        "[var name=x data=1]\n[calllua function=saveIt]\n@\n[var name=x data=2]\n[calllua function=install]\n"
        "[var name=y data=1]\n");
    ASSERT_EQ(game->status(), CVelmora::ClickWait);
    game->pressRole(0);
    game->step();
    EXPECT_EQ(game->variable("x"), "1");
    EXPECT_EQ(game->engine().getVariables().find("y"), nullptr);
    EXPECT_EQ(game->status(), CVelmora::ClickWait);
}

// A request to end stops the game's Lua at its next call into the engine, however few instructions run
// between its calls: a loop that saves one slot after another stops at the save it is on, and the script
// after it does not run.
TEST(CLuaEnd, ALoopOfSavesStopsAtTheNextCallOnceTheGameIsAskedToEnd) {
    testing::CNullServicesScope services;
    auto game = luaGame("function loop(e)\n"
                        "  for i = 1, 150 do\n"
                        "    e:tag{'var', name = 't.i', data = i}\n"
                        "    e:tag{'save', file = 's' .. i .. '.dat'}\n"
                        "  end\n"
                        "  loopEnded = true\n"
                        "end\n",
                        "[stop]\n*go\n[calllua function=loop]\n[var name=t.next data=1]\n");
    CVelmora& engine = game->engine();
    // Asked while the third save is being made.
    services.services.endRequestWhen = [&engine] { return engine.getVariables().getInt("t.i") >= 3; };
    ASSERT_FALSE(engine.jumpTo("go", ""));
    game->step(3);
    EXPECT_TRUE(game->logContains(CLuaBreakpoints::kStoppedText));
    EXPECT_EQ(game->variable("t.i"), "3");
    EXPECT_EQ(game->variable("t.next"), "");
    // Taken: Lua runs again.
    services.services.endRequestWhen = nullptr;
    services.services.endRequested = false;
    EXPECT_EQ(luaText(*game, "loopEnded"), "nil");
    engine.getSaveData().flushWrites();
    const std::filesystem::path saves(CFileBases::getSaveFolder());
    EXPECT_TRUE(std::filesystem::exists(saves / "s2.dat"));
    EXPECT_FALSE(std::filesystem::exists(saves / "s3.dat"));
}

// Where the engine cannot be rebuilt under the Lua code (here a hook called inside the "@" handler), the
// load runs at the next safe point of the frame, before the script loop.
TEST(CLuaLoads, ALoadFromInsideATagsHandlerRunsAtTheNextSafePoint) {
    auto game = luaGame(
        "function saveIt(self) saved = self:saveToMemory() end\n"
        "function arm(self)\n"
        "  arms = (arms or 0) + 1\n"
        "  if arms == 1 then self:setEventHandler{onClickWaitIn = 'hook'} end\n"
        "end\n"
        "function hook(self)\n"
        "  self:setEventHandler{onClickWaitIn = ''}\n"
        "  self:loadFromMemory(saved)\n"
        "  after = self:var('x')\n"
        "end\n",
        "[var name=x data=1]\n[calllua function=saveIt]\n[var name=x data=2]\n[calllua function=arm]\n@\n"
        "[var name=x data=3]\n");
    EXPECT_EQ(luaText(*game, "after"), "2");
    EXPECT_EQ(luaText(*game, "arms"), "1");
    EXPECT_EQ(game->engine().deferredCalls.size(), 1u);
    game->step();
    // Restored at the start of the frame; the script ran on from the saved position to its click wait.
    EXPECT_EQ(luaText(*game, "arms"), "2");
    EXPECT_EQ(game->variable("x"), "2");
    EXPECT_TRUE(game->engine().deferredCalls.empty());
    EXPECT_EQ(game->status(), CVelmora::ClickWait);
}

}  // namespace
}  // namespace velmora
