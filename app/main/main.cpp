#include <csignal>

#include "app/EntryPoint.h"
#include "platform/CPlatformFactory.h"

int main(int argc, char** argv) {
    using namespace velmora;
    // Sockets report a closed peer as an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    auto windows = CPlatformFactory::createWindowSystem();
    auto clock = CPlatformFactory::createClock();
    auto system = CPlatformFactory::createSystemServices();
    SPlatformServices platform{*windows, *clock, *system};
    return runEntryPoint(argc, argv, platform);
}
