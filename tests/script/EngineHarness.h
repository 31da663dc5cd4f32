#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/CGameWindow.h"
#include "app/CVelmoraKeyConfig.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullInputDevice.h"
#include "platform/null/CNullWindowSystem.h"
#include "script/CVelmora.h"

namespace velmora {

// Ends the test process when a frame does not end in time: a frame that never ends would otherwise hang
// the whole test run instead of failing one test.
class CFrameGuard {
public:
    explicit CFrameGuard(std::chrono::seconds limit);
    ~CFrameGuard();

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread watchdog;
};

// The engine on a game folder of its own, with the null desktop, a clock the test turns and input the test
// presses, stepped frame by frame with every log line captured.
class CEngineHarness {
public:
    // files: name -> contents of the game folder; settings: "system.ini" text (debug mode 2, level 3 unless
    // given); audio: the sound output (none: the mixer runs in the frame loop, in step with the clock).
    explicit CEngineHarness(std::initializer_list<std::pair<const std::string, std::string>> files,
                            const std::string& systemIni = "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n",
                            std::shared_ptr<IAudioDevice> audio = nullptr);
    CEngineHarness(const CEngineHarness&) = delete;
    CEngineHarness& operator=(const CEngineHarness&) = delete;
    ~CEngineHarness();

    // Boots the engine; true when the boot script could not be loaded.
    bool boot();
    // Runs frames of 16 ms each.
    void step(int frames = 1);
    // Runs frames while the script waits for the write of a file it saved, the writer's work waited for
    // before each: a test that does not look at that wait goes past it as if the save were done at once.
    void stepThroughWrites();
    // Runs frames, without moving the clock, while the script waits for an exchange with a save server,
    // which runs on a thread of its own: a test that does not look at that wait goes past it as if the
    // exchange ended in its tag's frame. The clock stays where it was, so that the exchange's bounds pass
    // only as far as the test or its network moves it.
    void stepThroughServerExchange();
    // Taps a key of the role for the next frame.
    void pressRole(int role);
    void tapKey(int key) { device.tap(key); }
    // The pointer, keys and focus the engine's input reads.
    CNullInputDevice& inputDevice() { return device; }

    // Log lines (without their line feeds) since the last call; log() keeps all of them.
    std::vector<std::string> takeLog();
    const std::vector<std::string>& log() const { return lines; }
    bool logContains(const std::string& text) const;
    // How many lines of log() hold text.
    size_t logCount(const std::string& text) const;

    CVelmora& engine() { return *velmora; }
    // Ends the engine as the program's end does; the game folder stays for the test to read.
    void endEngine() { velmora.reset(); }
    CVelmora::STATUS status() const { return velmora->getStatus(); }
    CManualClock& clock() { return manualClock; }
    CNullWindowSystem& windowSystem() { return windows; }
    std::string variable(const std::string& name);
    void writeFile(const std::string& name, const std::string& contents);

private:
    std::filesystem::path folder;
    CNullWindowSystem windows;
    CManualClock manualClock;
    CNullInputDevice device;
    std::unique_ptr<CGameWindow> window;
    std::unique_ptr<CVelmora> velmora;
    std::vector<std::string> lines;
    size_t taken = 0;
};

}  // namespace velmora
