#include "platform/posix/QuitSignals.h"

#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace velmora {

namespace {

// The signal of the request not yet taken; 0 when none waits.
std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
// The main loop has asked for requests at least once.
std::atomic<bool> loopListens{false};
// Posted by the handler (sem_post is safe there) to wake the watchdog.
sem_t wake;

void onQuitSignal(int signal) {
    const int savedErrno = errno;
    pendingSignal.store(signal);
    sem_post(&wake);
    errno = savedErrno;
}

[[noreturn]] void endBySignal(int signal) {
    const char* name = sigabbrev_np(signal);
    char text[200];
    int length = std::snprintf(text, sizeof text,
                               "velmora: SIG%s was not taken within %d ms (a step of the game does not "
                               "return); the process ends without its orderly end\n",
                               name != nullptr ? name : "?", kQuitGraceMilliseconds);
    if (length > 0) {
        // Not through stdio: the stuck thread may hold its lock.
        const size_t size = std::min(static_cast<size_t>(length), sizeof text - 1);
        [[maybe_unused]] ssize_t written = write(STDERR_FILENO, text, size);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // Delivered to a thread that does not block it; its default action ends the whole process.
    kill(getpid(), signal);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    _exit(128 + signal);
}

void watch() {
    constexpr auto kPoll = std::chrono::milliseconds(20);
    for (;;) {
        while (sem_wait(&wake) != 0 && errno == EINTR) {
        }
        // Counted from the moment the loop listens: a request that comes while the engine starts waits
        // for the loop's first look.
        auto since = std::chrono::steady_clock::now();
        for (int signal = pendingSignal.load(); signal != 0; signal = pendingSignal.load()) {
            const auto now = std::chrono::steady_clock::now();
            if (!loopListens.load()) {
                since = now;
            } else if (now - since >= std::chrono::milliseconds(kQuitGraceMilliseconds)) {
                endBySignal(signal);
            }
            std::this_thread::sleep_for(kPoll);
        }
    }
}

void startWatchdog() {
    if (sem_init(&wake, 0, 0) != 0) {
        std::fprintf(stderr, "velmora: no watchdog for requests to end: %s\n", std::strerror(errno));
        return;
    }
    // The watchdog never takes a signal itself: every signal stays with the engine's threads.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread(watch).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

void catchQuitSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        startWatchdog();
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
    });
}

bool takeQuitSignal() {
    loopListens.store(true);
    return pendingSignal.exchange(0) != 0;
}

bool isQuitSignalPending() {
    return pendingSignal.load() != 0;
}

}  // namespace velmora
