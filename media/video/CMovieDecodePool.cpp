#include "media/video/CMovieDecodePool.h"

#include <algorithm>
#include <system_error>

namespace velmora {

CMovieDecodePool& CMovieDecodePool::instance() {
    static CMovieDecodePool pool;
    return pool;
}

CMovieDecodePool::~CMovieDecodePool() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    workReady.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

unsigned CMovieDecodePool::getThreadCount() {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<unsigned>(threads.size());
}

bool CMovieDecodePool::start(CMovieDecodeJob& job) {
    std::lock_guard<std::mutex> guard(lock);
    // Threads come as movies do, up to the bound: a game with one movie keeps one thread.
    const unsigned wanted = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    if (threads.size() < wanted) {
        try {
            threads.emplace_back(&CMovieDecodePool::run, this);
        } catch (const std::system_error&) {
            // Fewer threads still decode every movie; none decodes nothing.
            if (threads.empty()) {
                return true;
            }
        }
    }
    job.active = true;
    queue(job);
    return false;
}

void CMovieDecodePool::wake(CMovieDecodeJob& job) {
    std::lock_guard<std::mutex> guard(lock);
    if (job.active) {
        queue(job);
    }
}

void CMovieDecodePool::stop(CMovieDecodeJob& job) {
    std::unique_lock<std::mutex> guard(lock);
    job.active = false;
    if (job.queued) {
        jobs.erase(std::find(jobs.begin(), jobs.end(), &job));
        job.queued = false;
    }
    stepDone.wait(guard, [&job] { return !job.running; });
}

void CMovieDecodePool::queue(CMovieDecodeJob& job) {
    if (job.running) {
        // Asked for more while its step runs: it goes again after it.
        job.wokenWhileRunning = true;
        return;
    }
    if (!job.queued) {
        job.queued = true;
        jobs.push_back(&job);
        workReady.notify_one();
    }
}

void CMovieDecodePool::run() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        workReady.wait(guard, [this] { return stopping || !jobs.empty(); });
        if (stopping) {
            return;
        }
        CMovieDecodeJob& job = *jobs.front();
        jobs.pop_front();
        job.queued = false;
        job.running = true;
        job.wokenWhileRunning = false;
        guard.unlock();
        const bool more = job.decodeStep();
        guard.lock();
        job.running = false;
        // Behind the others that wait: every movie with work moves on in turn.
        if (job.active && (more || job.wokenWhileRunning)) {
            queue(job);
        }
        stepDone.notify_all();
    }
}

}  // namespace velmora
