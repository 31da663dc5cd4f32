#include "platform/posix/QuitSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace velmora {

namespace {

// The signal of the request not yet taken; 0 when none waits.
std::atomic<int> pendingSignal{0};
// The signal of the latest request, taken or not; 0 before the first.
std::atomic<int> lastSignal{0};
// Requests so far, so that the watchdog tells one from the next.
std::atomic<unsigned> requestCount{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free,
              "set from a signal handler");
// The game's own code runs: a request the main loop does not take in time ends the process.
std::atomic<bool> watching{false};
// The main thread writes the player's files now, which the watchdog waits for (set by the main thread).
std::atomic<bool> playerFilesWritten{false};
// The orderly end has begun, with this many requests behind it.
std::atomic<bool> ending{false};
std::atomic<unsigned> requestsBeforeEnd{0};
// The orderly end has written the player's files; the rest of it is bounded by kMaxTeardownMilliseconds.
std::atomic<bool> tearingDown{false};
std::atomic<int> orderlyEndBound{kMaxOrderlyEndMilliseconds};
// How long the orderly end has run outside its writes of the player's files, as the watchdog last counted.
std::atomic<int> orderlyEndHeldMilliseconds{0};
// The exit code of the orderly end, for a rest of the end that is cut.
std::atomic<int> teardownExitCode{0};
// Posted by the handler (sem_post is safe there) and by the main thread to wake the watchdog.
sem_t wake;
std::atomic<bool> watchdogRuns{false};
// The main thread, as watchQuitSignals finds it: its processor-time clock and its thread id (set before
// mainKnown).
clockid_t mainClock{};
pid_t mainThread = 0;
std::atomic<bool> mainKnown{false};

void onQuitSignal(int signal) {
    const int savedErrno = errno;
    pendingSignal.store(signal);
    lastSignal.store(signal);
    requestCount.fetch_add(1);
    sem_post(&wake);
    errno = savedErrno;
}

const char* nameOf(int signal) {
    const char* name = signal != 0 ? sigabbrev_np(signal) : nullptr;
    return name != nullptr ? name : "?";
}

// A line on standard error, not through stdio: a stuck thread may hold its lock.
__attribute__((format(printf, 1, 2))) void say(const char* format, ...) {
    char text[240];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length > 0) {
        const size_t size = std::min(static_cast<size_t>(length), sizeof text - 1);
        [[maybe_unused]] ssize_t written = write(STDERR_FILENO, text, size);
    }
}

// Ends the process by the signal of the request, or with 1 when none came (the window was closed).
[[noreturn]] void endProcess(int signal) {
    if (signal == 0) {
        _exit(1);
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

// The processor time the main thread has used, or none when it cannot be read.
std::optional<std::chrono::nanoseconds> mainProcessorTime() {
    timespec used{};
    if (!mainKnown.load(std::memory_order_acquire) || clock_gettime(mainClock, &used) != 0) {
        return std::nullopt;
    }
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

// Whether the main thread runs or waits for a processor to run on (rather than waiting in a call). Read with
// the system's calls alone, not stdio: a stuck main thread may hold the allocator's lock.
bool mainThreadRuns() {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(mainThread));
    const int stat = open(path, O_RDONLY | O_CLOEXEC);
    if (stat < 0) {
        return false;
    }
    char line[512];
    const ssize_t length = read(stat, line, sizeof line - 1);
    close(stat);
    if (length <= 0) {
        return false;
    }
    line[length] = '\0';
    // The state follows the name, which is in parentheses and may hold anything.
    const char* afterName = std::strrchr(line, ')');
    return afterName != nullptr && afterName[1] == ' ' && afterName[2] == 'R';
}

void watch() {
    using Clock = std::chrono::steady_clock;
    constexpr auto kPoll = std::chrono::milliseconds(20);
    for (;;) {
        while (sem_wait(&wake) != 0 && errno == EINTR) {
        }
        bool endingSeen = false;
        // How long the orderly end has run outside its writes of the player's files.
        Clock::duration endingHeld{};
        // How long the rest of the end has run once the player's files were written (none before).
        std::optional<Clock::duration> teardownHeld;
        // How long the main thread has held the request: writes of the player's files, which cutting would
        // lose, do not count.
        Clock::duration held{};
        // How long the request has waited for the engine's start-up.
        Clock::duration startupHeld{};
        auto lastLook = Clock::now();
        std::optional<std::chrono::nanoseconds> lastUsed = mainProcessorTime();
        unsigned told = 0;
        for (;;) {
            const auto now = Clock::now();
            // The time since the last look, counted up to two polls: a stall of the whole process (a machine
            // too busy to run it, one suspended, a debugger) is not the main thread's to answer for.
            const auto looked = std::min<Clock::duration>(now - lastLook, 2 * kPoll);
            const std::optional<std::chrono::nanoseconds> used = mainProcessorTime();
            const std::optional<std::chrono::nanoseconds> usedBefore = std::exchange(lastUsed, used);
            // The main thread's share of it: while it runs, or waits for a processor (a busy machine, a slow
            // build), the processor time it got; while it waits in a call, all of it.
            const auto mainsShare = [&]() -> Clock::duration {
                if (used.has_value() && usedBefore.has_value() && mainThreadRuns()) {
                    return std::min<Clock::duration>(looked, *used - *usedBefore);
                }
                return looked;
            };
            if (ending.load()) {
                if (!endingSeen) {
                    endingSeen = true;
                    told = requestsBeforeEnd.load();
                    orderlyEndHeldMilliseconds = 0;
                } else if (!playerFilesWritten.load()) {
                    endingHeld += looked;
                    orderlyEndHeldMilliseconds = static_cast<int>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(endingHeld).count());
                }
                if (const unsigned requests = requestCount.load(); requests != told) {
                    told = requests;
                    say("velmora: SIG%s came during the orderly end, which goes on (for %d ms at most)\n",
                        nameOf(lastSignal.load()), orderlyEndBound.load());
                }
                if (teardownHeld) {
                    *teardownHeld += looked;
                } else if (tearingDown.load()) {
                    teardownHeld.emplace();
                }
                const auto teardownBound = std::chrono::milliseconds(kMaxTeardownMilliseconds);
                if (teardownHeld && *teardownHeld >= teardownBound) {
                    say("velmora: the player's files are written; the rest of the end did not finish within "
                        "%d ms and is cut\n",
                        kMaxTeardownMilliseconds);
                    _exit(teardownExitCode.load());
                }
                if (endingHeld >= std::chrono::milliseconds(orderlyEndBound.load())) {
                    if (tearingDown.load()) {
                        // The player's files are written: the end is cut as its rest would be.
                        say("velmora: the player's files are written; the orderly end did not finish "
                            "within %d ms and is cut\n",
                            orderlyEndBound.load());
                        _exit(teardownExitCode.load());
                    }
                    const int signal = lastSignal.load();
                    say("velmora: the orderly end did not finish within %d ms; the process ends without "
                        "the rest of it\n",
                        orderlyEndBound.load());
                    endProcess(signal);
                }
            } else {
                const int signal = pendingSignal.load();
                if (signal == 0) {
                    break;
                }
                // Counted once the game's code runs, whatever the main thread does, except while it writes
                // the player's files. The engine's start-up is waited for, as long as an orderly end may take:
                // nothing of the player's has changed before the game runs, and a start-up that holds the
                // request longer waits for what may never answer (a display that hangs as the window is made).
                if (watching.load() && !playerFilesWritten.load()) {
                    held += mainsShare();
                } else if (!watching.load()) {
                    startupHeld += looked;
                    if (startupHeld >= std::chrono::milliseconds(orderlyEndBound.load())) {
                        say("velmora: SIG%s came while the engine started, which did not finish within %d ms; "
                            "the process ends (nothing of the game had run)\n",
                            nameOf(signal), orderlyEndBound.load());
                        endProcess(signal);
                    }
                }
                if (held >= std::chrono::milliseconds(kQuitGraceMilliseconds)) {
                    say("velmora: SIG%s was not taken within %d ms (a step of the game does not return); the "
                        "process ends without its orderly end\n",
                        nameOf(signal), kQuitGraceMilliseconds);
                    endProcess(signal);
                }
            }
            lastLook = now;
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
    watchdogRuns = true;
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

void watchQuitSignals() {
    if (!mainKnown.load() && pthread_getcpuclockid(pthread_self(), &mainClock) == 0) {
        mainThread = gettid();
        mainKnown.store(true, std::memory_order_release);
    }
    watching = true;
}

bool takeQuitSignal() {
    return pendingSignal.exchange(0) != 0;
}

bool isQuitSignalPending() {
    return pendingSignal.load() != 0;
}

bool hasQuitSignalCome() {
    return lastSignal.load() != 0;
}

bool isOrderlyEndRunningOut() {
    return ending.load() && watchdogRuns.load() &&
           orderlyEndHeldMilliseconds.load() >= orderlyEndBound.load() - kOrderlyEndMarginMilliseconds;
}

bool isQuitUnanswered() {
    return pendingSignal.load() != 0 && !ending.load();
}

bool markPlayerFilesWrite(bool writing) {
    return playerFilesWritten.exchange(writing);
}

void enterOrderlyEnd() {
    if (ending.load()) {
        return;
    }
    requestsBeforeEnd = requestCount.load();
    ending = true;
    if (watchdogRuns.load()) {
        sem_post(&wake);
    }
}

void enterTeardown(int exitCode) {
    if (!ending.load() || tearingDown.load()) {
        return;
    }
    teardownExitCode = exitCode;
    tearingDown = true;
    if (watchdogRuns.load()) {
        sem_post(&wake);
    }
}

bool isTearingDown() {
    return tearingDown.load();
}

void setOrderlyEndBound(int milliseconds) {
    orderlyEndBound = milliseconds;
}

void endQuitWatch() {
    watching = false;
    orderlyEndHeldMilliseconds = 0;
    tearingDown = false;
    ending = false;
    playerFilesWritten = false;
}

}  // namespace velmora
