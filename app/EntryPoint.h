#pragma once

#include <functional>

#include "app/CMainWindow.h"

namespace velmora {

class IClock;
class ISystemServices;
class IWindowSystem;

// The services the process runs on; main() takes them from the platform factory, tests pass null ones.
struct SPlatformServices {
    IWindowSystem& windows;
    IClock& clock;
    ISystemServices& system;
    // Makes the engine inside the main window; without one the window runs empty frames.
    CMainWindow::EngineFactory engineFactory = nullptr;
    // Empties the process-wide tables of the engine's subsystems (the tween registry) once the window and
    // the plug-ins are gone.
    std::function<void()> clearEngineTables = nullptr;
};

// The whole life of the process: command line, game folder, settings, the main window and its loop,
// then shutdown in reverse. Returns the process exit code: 0 after a normal end or a silent early exit,
// 1 when start-up failed (the failure has been reported), kExitPlayerFilesNotWritten when the end could not
// write the player's files.
int runEntryPoint(int argc, const char* const* argv, SPlatformServices& platform);

}  // namespace velmora
