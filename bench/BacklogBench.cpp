// The backlog's views on 101 full pages of a booted engine, one frame each (update and software draw):
// opening the free-scroll view (the stack laid out, the pages on screen built), scrolling it by one page
// (one page built, one dropped), and the bound view opening on the newest page and paging one page back.
// Set against a memcpy of the pixels one page's glyphs cover, in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/CGameWindow.h"
#include "app/Clock.h"
#include "bench/MemcpyReference.h"
#include "foundation/CDynamicVariables.h"
#include "foundation/FilePaths.h"
#include "foundation/SystemSettings.h"
#include "graphics/CStage.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullInputDevice.h"
#include "platform/null/CNullWindowSystem.h"
#include "script/CVelmora.h"
#include "text/CBackLog.h"
#include "text/CLinkableTextLayer.h"

namespace velmora {
namespace {

// Each page of the script ends with [rp], and the constructor accepts the engine only when the
// backlog holds exactly this many pages.
constexpr int kPages = 101;
// Matches size=20 in the script's fontdefault tag, and sizes the memcpy reference: 28 × 16 × 20 ×
// 20 × 4 = 179,200 bytes, one 20-pixel square of 4-byte pixels per character of a page.
constexpr int kSize = 20;
// A page of 28 columns and 16 lines fills the 600 x 460 text area.
constexpr int kColumns = 28;
constexpr int kLines = 16;

// Sets the default font and the "msg" message layer, turns the backlog on, prints 16 lines of 28
// letters per page, and ends each page with [rp]; the final [stop] lets the boot loop see the
// Stopped status.
std::string makeScript() {
    std::string text =
        "[fontdefault face=mono.ttf size=20 left=20 top=10 width=600 height=460][chgmsg id=msg]\n"
        "[backlog]\n";
    for (int page = 0; page < kPages; ++page) {
        for (int line = 0; line < kLines; ++line) {
            std::string row;
            for (int c = 0; c < kColumns; ++c) {
                row += static_cast<char>('A' + (page + line + c) % 26);
            }
            text += "[print data=" + row + "][rt]";
        }
        text += "[rp]\n";
    }
    return text + "[stop]\n";
}

// One engine for every benchmark of the run, with the 101 pages stored.
class CGame {
public:
    CGame() : window(windows) {
        folder =
            std::filesystem::temp_directory_path() / ("velmora_backlog_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "main.iet") << makeScript();
        // std::filesystem::copy_file throws if the DejaVu font is not at this path, so the
        // benchmark needs that file installed.
        std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", folder / "mono.ttf",
                                   std::filesystem::copy_options::overwrite_existing);
        CFileBases::setGameFolder(folder.string());
        loadSystemIniText("[WINDOWS]\nCHARSET=UTF-8\nWIDTH=640\nHEIGHT=480\n");
        setProcessClock(&clock);
        // The manual clock is made the process clock before the window and the engine exist.
        window.create(kCentered, kCentered, 640, 480, nullptr, "Velmora", "", kStyleFixedWindow, 1, nullptr);
        engine = std::make_unique<CVelmora>(&window, input, clock);
        // boot returns true on failure, so ok holds only after a successful boot.
        ok = !engine->boot(false);
        // Runs at most 10 frames of 16 ms each, enough for the script to reach [stop].
        for (int i = 0; ok && i < 10 && engine->getStatus() != CVelmora::Stopped; ++i) {
            frame();
        }
        ok = ok && engine->backLog->getPageCount() == kPages;
        if (!ok) {
            // On failure, the status, the page count and the engine's memory log go to standard
            // error, and every benchmark then skips itself.
            std::fprintf(stderr, "status %d, %zu pages\n%s", static_cast<int>(engine->getStatus()),
                         engine->backLog->getPageCount(), engine->getMemoryLog().c_str());
        }
    }
    // Tears down in reverse of set-up: the engine goes while its clock is still the process clock,
    // and the temporary folder is removed last.
    ~CGame() {
        engine.reset();
        setProcessClock(nullptr);
        CFileBases::reset();
        CDynamicVariables::destroyInstance();
        std::filesystem::remove_all(folder);
    }
    void frame() {
        // Each frame advances the manual clock by 16 ms, so every update sees time move on.
        clock.advance(16);
        engine->update(clock.getMilliseconds());
        engine->draw();
    }
    // The free-scroll view in the tree, shown from the next frame.
    void bind() {
        CScriptBlock block("backloglayer");
        block.params["bind"] = "1";
        engine->executeTag(false, block);
        engine->executeTag(false, CScriptBlock("flip"));
    }
    // at() throws if the stage has no "backlog" message layer, and the cast gives null if that
    // layer is not a CLinkableTextLayer.
    std::shared_ptr<CLinkableTextLayer> boundLayer() {
        return std::dynamic_pointer_cast<CLinkableTextLayer>(
            engine->getStage().messageLayers.at("backlog").first);
    }

    std::filesystem::path folder;
    CNullWindowSystem windows;
    CManualClock clock;
    CNullInputDevice input;
    CGameWindow window;
    std::unique_ptr<CVelmora> engine;
    bool ok = false;
};

CGame& game() {
    // Built on the first benchmark that calls it and shared by all the rest, so the bind or unbind
    // state one benchmark leaves behind carries into the next.
    static CGame instance;
    return instance;
}

void memcpyOfPagePixels(benchmark::State& state) {
    copyBytesEachIteration(state, static_cast<size_t>(kColumns) * kLines * kSize * kSize * 4);
}
BENCHMARK(memcpyOfPagePixels)->Unit(benchmark::kMicrosecond);

void freeScrollOpenFrame(benchmark::State& state) {
    CGame& g = game();
    if (!g.ok) {
        state.SkipWithError("the game did not store its pages");
        return;
    }
    // Binds again in case an earlier benchmark unbound the view. Each iteration then resets the
    // free-scroll layout, so every measured frame lays out the stack anew.
    g.bind();
    for (auto _ : state) {
        g.engine->backLog->prepareFreeScroll();
        g.frame();
    }
    // The number of pages the last frame displayed; for example, min 99 and max 100 count 2.
    state.counters["pages_built"] =
        g.engine->backLog->getDisplayedMax() - g.engine->backLog->getDisplayedMin() + 1;
}
BENCHMARK(freeScrollOpenFrame)->Unit(benchmark::kMicrosecond);

void freeScrollOnePageFrame(benchmark::State& state) {
    CGame& g = game();
    if (!g.ok) {
        state.SkipWithError("the game did not store its pages");
        return;
    }
    g.bind();
    g.frame();
    CBackLog& backLog = *g.engine->backLog;
    // The newest page's height is the scroll step; moving the top between bottom and bottom + page
    // makes each frame build one page and drop another.
    const float page = backLog.getPage(kPages - 1).height();
    const float bottom = backLog.getTop();
    bool up = true;
    for (auto _ : state) {
        backLog.setTop(up ? bottom + page : bottom);
        up = !up;
        g.frame();
    }
}
BENCHMARK(freeScrollOnePageFrame)->Unit(benchmark::kMicrosecond);

void boundOpenFrame(benchmark::State& state) {
    CGame& g = game();
    if (!g.ok) {
        state.SkipWithError("the game did not store its pages");
        return;
    }
    // Takes the free-scroll view out of the tree, so only the bound view is drawn; every iteration
    // opens and releases it.
    CScriptBlock unbind("backloglayer");
    unbind.params["bind"] = "0";
    g.engine->executeTag(false, unbind);
    const auto layer = g.boundLayer();
    for (auto _ : state) {
        g.engine->backLog->open(layer, layer->property);
        g.frame();
        g.engine->backLog->release();
    }
}
BENCHMARK(boundOpenFrame)->Unit(benchmark::kMicrosecond);

void boundOnePageFrame(benchmark::State& state) {
    CGame& g = game();
    if (!g.ok) {
        state.SkipWithError("the game did not store its pages");
        return;
    }
    CBackLog& backLog = *g.engine->backLog;
    const auto layer = g.boundLayer();
    backLog.open(layer, layer->property);
    g.frame();
    bool up = true;
    for (auto _ : state) {
        // The arguments alternate between (true, false) and (false, true), so the view pages back
        // and forth over the same two pages.
        backLog.scrollPage(up, !up);
        up = !up;
        g.frame();
    }
    // Releases the view so the shared game is left with the backlog closed.
    backLog.release();
}
BENCHMARK(boundOnePageFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
