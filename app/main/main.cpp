#include <csignal>

#include "app/EntryPoint.h"
#include "graphics/tween/TweenRegistry.h"
#include "platform/CPlatformFactory.h"
#include "platform/ProcessMemory.h"
#include "script/CVelmora.h"

int main(int argc, char** argv) {
    using namespace velmora;
    // Sockets report a closed peer as an error instead of ending the process, and a write past the process's
    // file-size limit (a sandbox's, a service's) fails as a full disk does, instead of ending it with every
    // save still on its way.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Pictures that are no longer shown give their memory back (a sanitizer's allocator keeps its own).
    returnLargeBlocksToSystem();
    auto windows = CPlatformFactory::createWindowSystem();
    auto clock = CPlatformFactory::createClock();
    auto system = CPlatformFactory::createSystemServices();
    // The input device needs the initialised window system, so it is made with the engine; it outlives the
    // engine, which the entry point destroys with the main window.
    std::unique_ptr<IInputDevice> input;
    std::shared_ptr<IAudioDevice> audio = CPlatformFactory::createAudioDevice(*clock);
    SPlatformServices platform{*windows, *clock, *system};
    platform.engineFactory = [&](CMainWindow& window) -> std::unique_ptr<IWindowEngine> {
        input = CPlatformFactory::createInputDevice();
        return std::make_unique<CVelmora>(&window, *input, *clock, audio);
    };
    platform.clearEngineTables = clearTweenRegistries;
    return runEntryPoint(argc, argv, platform);
}
