#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "app/CGameWindow.h"
#include "app/Clock.h"
#include "bench/BenchFolder.h"
#include "foundation/SystemSettings.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullInputDevice.h"
#include "platform/null/CNullWindowSystem.h"
#include "script/CVelmora.h"

namespace velmora {

// A booted engine on the null desktop whose game and save folder is a temporary folder holding a
// "main.iet" that stops at once; files written into the folder before the engine is made
// (prepare) are the game's.
class CBenchEngine {
public:
    template <class TPrepare>
    CBenchEngine(const std::string& name, const std::string& systemIni, int width, int height,
                 TPrepare prepare)
        : folder(name) {
        std::ofstream(folder.path / "main.iet") << "[stop]\n";
        prepare(folder.path);
        loadSystemIniText(systemIni.c_str());
        setProcessClock(&clock);
        window = std::make_unique<CGameWindow>(windows);
        window->create(kCentered, kCentered, width, height, nullptr, "Velmora", "", kStyleFixedWindow, 1,
                       nullptr);
        engine = std::make_unique<CVelmora>(window.get(), input, clock);
        engine->boot(false);
    }
    CBenchEngine(const std::string& name, const std::string& systemIni, int width, int height)
        : CBenchEngine(name, systemIni, width, height, [](const std::filesystem::path&) {}) {}
    ~CBenchEngine() {
        engine.reset();
        window.reset();
        setProcessClock(nullptr);
    }
    CBenchEngine(const CBenchEngine&) = delete;
    CBenchEngine& operator=(const CBenchEngine&) = delete;

    CBenchFolder folder;
    CNullWindowSystem windows;
    CManualClock clock;
    CNullInputDevice input;
    std::unique_ptr<CGameWindow> window;
    std::unique_ptr<CVelmora> engine;
};

}  // namespace velmora
