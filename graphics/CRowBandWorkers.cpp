/*
 * Runs numbered bands of work on the calling thread together with a fixed set of helper threads.
 * run publishes the job under the mutex and bumps generation. Helpers woken through wake and the
 * caller itself then claim bands through drain, and the caller waits on done until finishedBands
 * reaches bandCount. The destructor sets stopping and joins every helper.
 */
#include "graphics/CRowBandWorkers.h"

#include <algorithm>

namespace velmora {

CRowBandWorkers::CRowBandWorkers(int threads) {
    for (int i = 0; i < threads; ++i) {
        helpers.emplace_back([this] { helperLoop(); });
    }
}

CRowBandWorkers::~CRowBandWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the lock, so a helper cannot miss it between testing its wait predicate and
        // starting to wait.
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

int CRowBandWorkers::defaultHelpers() {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    // For example 16 cores give 4, capped to 3 helpers; 8 cores give 2; fewer than 4 cores give
    // none.
    return std::clamp(cores / 4, 0, 3);
}

void CRowBandWorkers::drain() {
    for (;;) {
        int band = 0;
        const std::function<void(int)>* work = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (job == nullptr || nextBand >= bandCount) {
                return;
            }
            // The band is claimed under the lock but run outside it, so several threads work on
            // bands at once.
            band = nextBand++;
            work = job;
        }
        (*work)(band);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (++finishedBands == bandCount) {
                done.notify_all();
            }
        }
    }
}

void CRowBandWorkers::helperLoop() {
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // A helper wakes only for a new generation or for stopping; seen makes it wait again
            // after draining a job.
            wake.wait(lock, [&] { return stopping || generation != seen; });
            if (stopping) {
                return;
            }
            seen = generation;
        }
        drain();
    }
}

void CRowBandWorkers::run(int count, const std::function<void(int band)>& work) {
    if (count <= 0) {
        return;
    }
    if (helpers.empty() || count == 1) {
        for (int band = 0; band < count; ++band) {
            work(band);
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        job = &work;
        bandCount = count;
        nextBand = 0;
        finishedBands = 0;
        ++generation;
    }
    wake.notify_all();
    drain();
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return finishedBands == bandCount; });
    // Cleared while the lock is still held, so a helper that wakes late finds no job in drain.
    job = nullptr;
}

}  // namespace velmora
