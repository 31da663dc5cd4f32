/*
 * Builds a whole engine on a throwaway game folder and drives it frame by frame for tests. The
 * constructor writes the given files and points the file bases, dynamic variables and process
 * clock at that folder and the manual clock. It then creates the window and the engine, with a log
 * sink that collects lines. The destructor undoes those process-wide settings in order. Every
 * frame the harness runs is wrapped in a CFrameGuard, whose watchdog thread ends the process if
 * the frame outlasts its limit.
 */
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "app/Clock.h"
#include "foundation/CDynamicVariables.h"
#include "foundation/FilePaths.h"
#include "foundation/SystemSettings.h"
#include "foundation/TextEncoding.h"
#include "graphics/tween/TweenRegistry.h"
#include "save/CSaveData.h"
#include "save/CSaveWriter.h"
#include "script/CVelmoraVariables.h"
#include "tests/support/TestFolder.h"

namespace velmora {

CFrameGuard::CFrameGuard(std::chrono::seconds limit) {
    watchdog = std::thread([this, limit] {
        std::unique_lock<std::mutex> lock(mutex);
        // wait_for with a predicate returns false only when the limit passed with finished still
        // unset. A wakeup after the destructor set it returns true, and the thread just ends.
        if (!done.wait_for(lock, limit, [this] { return finished; })) {
            std::fprintf(stderr, "FATAL: a frame of the engine never ended (test %s)\n",
                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
            std::fflush(stderr);
            // _Exit ends at once without running destructors or atexit handlers, which could block
            // on the stuck frame. stderr is flushed first because nothing will flush it later.
            std::_Exit(1);
        }
    });
}

CFrameGuard::~CFrameGuard() {
    {
        // finished is set under the mutex before notify_all, so the watchdog cannot miss it
        // between testing the predicate and starting to wait. join then waits for that thread to
        // leave.
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    done.notify_all();
    watchdog.join();
}

CEngineHarness::CEngineHarness(std::initializer_list<std::pair<const std::string, std::string>> files,
                               const std::string& systemIni, std::shared_ptr<IAudioDevice> audio) {
    // Tween registries are process-wide; clearing them here drops anything an earlier test left
    // behind.
    resetTweenRegistries();
    folder = testing::makeTestFolder("velmora_engine");
    for (const auto& [name, contents] : files) {
        writeFile(name, contents);
    }
    CFileBases::setGameFolder(folder.string());
    CFileBases::setSaveFolder(folder.string());
    loadSystemIniText(systemIni.c_str());
    CDynamicVariables::getInstance()->setString("GameDataPath", folder.string());
    CDynamicVariables::getInstance()->setString("SaveDataPath", folder.string());
    // From here on, the engine and anything reading the process clock see only the time the test
    // moves on manualClock.
    setProcessClock(&manualClock);

    window = std::make_unique<CGameWindow>(windows);
    window->create(kCentered, kCentered, 800, 600, nullptr, "Velmora", "", kStyleFixedWindow, 1, nullptr);
    velmora = std::make_unique<CVelmora>(window.get(), device, manualClock, std::move(audio));
    // Each line is kept without one trailing line feed, so log searches need not include it.
    velmora->setLogSink([this](const std::string& line) {
        lines.push_back(line.size() > 0 && line.back() == '\n' ? line.substr(0, line.size() - 1) : line);
    });
}

CEngineHarness::~CEngineHarness() {
    // The engine is destroyed before the window it was given, and before the clock, file bases and
    // variables it may still use are reset.
    velmora.reset();
    // Tweens the test left running call into the engine that is gone.
    resetTweenRegistries();
    window.reset();
    setProcessClock(nullptr);
    CFileBases::reset();
    CDynamicVariables::destroyInstance();
    // g_textEncoding is process-wide; each harness leaves it at Shift-JIS, whatever the game it
    // ran set.
    g_textEncoding = kEncodingShiftJis;
    std::filesystem::remove_all(folder);
}

void CEngineHarness::writeFile(const std::string& name, const std::string& contents) {
    testing::writeFileBelow(folder, name, contents);
}

bool CEngineHarness::boot() { return velmora->boot(false); }

void CEngineHarness::step(int frames) {
    for (int i = 0; i < frames; ++i) {
        // The clock moves 16 ms before each update, so step(3) hands the engine times 16, 32 and
        // 48 ms past where the clock stood.
        manualClock.advance(16);
        CFrameGuard guard(std::chrono::seconds(20));
        velmora->update(manualClock.getMilliseconds());
    }
}

void CEngineHarness::stepThroughWrites() {
    while (status() == CVelmora::WriteWait) {
        // The writer is drained before each frame, so the frame that checks the write finds it
        // finished.
        velmora->getSaveData().getWriter().waitIdle();
        step();
    }
}

void CEngineHarness::stepThroughServerExchange() {
    // The bound is wall time because the manual clock does not move here. Each single update is
    // still bounded by its own guard.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (status() == CVelmora::ServerWait && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        CFrameGuard guard(std::chrono::seconds(20));
        velmora->update(manualClock.getMilliseconds());
    }
    EXPECT_NE(status(), CVelmora::ServerWait) << "the exchange with the save server never ended";
}

void CEngineHarness::pressRole(int role) {
    const std::set<int>& keys = velmora->getKeyConfig().getRoleKeys(role);
    // On failure, ASSERT_FALSE returns from this method, so nothing is tapped. Otherwise the first
    // key of the set, the lowest, is tapped.
    ASSERT_FALSE(keys.empty()) << "role " << role << " has no key";
    device.tap(*keys.begin());
}

std::vector<std::string> CEngineHarness::takeLog() {
    // taken counts lines already handed out. With 5 lines and taken at 3, the call returns the
    // last two lines and sets taken to 5.
    std::vector<std::string> fresh(lines.begin() + static_cast<long>(taken), lines.end());
    taken = lines.size();
    return fresh;
}

bool CEngineHarness::logContains(const std::string& text) const { return logCount(text) != 0; }

size_t CEngineHarness::logCount(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : lines) {
        // Counts lines, not occurrences: a line holding the text twice adds one.
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

std::string CEngineHarness::variable(const std::string& name) { return velmora->getVariables().getString(name); }

}  // namespace velmora
