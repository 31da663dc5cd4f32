#pragma once

// The real engine (the platform factory's window, sound and clock, the entry point and its main loop) run
// on a game folder in a child process of its own, so that every run starts as a fresh process does: no
// module loaded, no cache warm, its own processor time and peak memory. The child is forked before this
// process has started any thread, and reports what it measured through a pipe.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/EntryPoint.h"
#include "graphics/tween/TweenRegistry.h"
#include "platform/CPlatformFactory.h"
#include "platform/IAudioDevice.h"
#include "platform/IClock.h"
#include "platform/IInputDevice.h"
#include "platform/ISystemServices.h"
#include "platform/IWindowSystem.h"
#include "script/CVelmora.h"

namespace velmora::bench {

// What a run reports: the child's exit status, what it wrote to the pipe, and its resource use.
struct SEngineRun {
    bool failed = true;
    int exitCode = -1;
    std::string report;
    rusage usage{};
};

// The engine of a run, made by the entry point inside the main window; measure sees every frame's
// update on the main thread and may ask the loop to end (windows.postQuit).
using FFrameProbe = std::function<void(CVelmora& engine, IWindowSystem& windows, std::string& report)>;

namespace detail {

class CProbedEngine : public CVelmora {
public:
    CProbedEngine(CGameWindow* window, IInputDevice& input, IClock& clock, std::shared_ptr<IAudioDevice> audio,
                  IWindowSystem& windows, const FFrameProbe& probe, std::string& report)
        : CVelmora(window, input, clock, std::move(audio)), windows(windows), probe(probe), report(report) {}
    void update(uint32_t now) override {
        CVelmora::update(now);
        if (probe) {
            probe(*this, windows, report);
        }
    }

private:
    IWindowSystem& windows;
    const FFrameProbe& probe;
    std::string& report;
};

inline int runChild(const std::vector<std::string>& arguments, const FFrameProbe& probe, std::string& report) {
    auto windows = CPlatformFactory::createWindowSystem();
    auto clock = CPlatformFactory::createClock();
    auto system = CPlatformFactory::createSystemServices();
    std::unique_ptr<IInputDevice> input;
    std::shared_ptr<IAudioDevice> audio = CPlatformFactory::createAudioDevice(*clock);
    SPlatformServices platform{*windows, *clock, *system};
    platform.engineFactory = [&](CMainWindow& window) -> std::unique_ptr<IWindowEngine> {
        input = CPlatformFactory::createInputDevice();
        return std::make_unique<CProbedEngine>(&window, *input, *clock, audio, *windows, probe, report);
    };
    platform.clearEngineTables = clearTweenRegistries;
    std::vector<const char*> argv{"velmora"};
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    return runEntryPoint(static_cast<int>(argv.size()), argv.data(), platform);
}

}  // namespace detail

// Runs the engine with the command line arguments (after the program name) and the environment variables
// set in the child only. Blocks until the child ends.
inline SEngineRun runEngineProcess(const std::vector<std::string>& arguments,
                                   const std::vector<std::pair<std::string, std::string>>& environment,
                                   const FFrameProbe& probe = nullptr) {
    SEngineRun run;
    int fds[2];
    if (pipe(fds) != 0) {
        return run;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return run;
    }
    if (child == 0) {
        close(fds[0]);
        for (const auto& [name, value] : environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        std::string report;
        const int code = detail::runChild(arguments, probe, report);
        size_t written = 0;
        while (written < report.size()) {
            const ssize_t n = write(fds[1], report.data() + written, report.size() - written);
            if (n <= 0) {
                break;
            }
            written += static_cast<size_t>(n);
        }
        close(fds[1]);
        std::fflush(nullptr);
        _exit(code);
    }
    close(fds[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        run.report.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (wait4(child, &status, 0, &run.usage) == child && WIFEXITED(status)) {
        run.failed = false;
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

inline double cpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace velmora::bench
