#include "platform/posix/QuitSignals.h"

#include <atomic>
#include <csignal>

namespace velmora {

namespace {

std::atomic<bool> quitSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void onQuitSignal(int) {
    quitSignalled.store(true);
}

}  // namespace

void catchQuitSignals() {
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current {};
        // A handler someone else chose (a debugger, a test runner) stays.
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            sigaction(signal, &action, nullptr);
        }
    }
}

bool takeQuitSignal() {
    return quitSignalled.exchange(false);
}

}  // namespace velmora
