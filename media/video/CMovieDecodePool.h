#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {

// A movie that decodes off the main thread, one bounded step at a time. The pool runs the steps of every
// movie that has work on a few threads, however many movies play; a movie's steps never run at once.
class CMovieDecodeJob {
public:
    virtual ~CMovieDecodeJob() = default;

    // One short piece of decoding (a frame, or a block of the file); true when more may follow at once,
    // false when the movie waits for the main thread to ask for more (CMovieDecodePool::wake) or has
    // ended. Never waits for the main thread.
    virtual bool decodeStep() = 0;

private:
    friend class CMovieDecodePool;
    // Guarded by the pool's lock.
    bool active = false;
    bool queued = false;
    bool running = false;
    bool wokenWhileRunning = false;
};

// The threads layer movies decode on: kMaxThreads at most (fewer on a machine with fewer cores), started
// with the first movie and kept for the process. A gallery of movies costs their decoders' memory, not a
// thread each; steps run in turn, so every movie that has work moves on.
class CMovieDecodePool {
public:
    static constexpr unsigned kMaxThreads = 4;

    // The process's pool.
    static CMovieDecodePool& instance();

    CMovieDecodePool() = default;
    ~CMovieDecodePool();
    CMovieDecodePool(const CMovieDecodePool&) = delete;
    CMovieDecodePool& operator=(const CMovieDecodePool&) = delete;

    // The job decodes from now on; its first step is queued. True when no thread can be had for it.
    bool start(CMovieDecodeJob& job);
    // The main thread asked the job for more: its steps run again (nothing unless it was started).
    void wake(CMovieDecodeJob& job);
    // The job decodes no more: it leaves the queue, and a step under way is waited for. Nothing when it was
    // not started.
    void stop(CMovieDecodeJob& job);

    // The threads started so far.
    unsigned getThreadCount();

private:
    // With the lock held: queues the job unless it is queued or running.
    void queue(CMovieDecodeJob& job);
    void run();

    std::mutex lock;
    std::condition_variable workReady;
    std::condition_variable stepDone;
    std::deque<CMovieDecodeJob*> jobs;
    std::vector<std::thread> threads;
    bool stopping = false;
};

}  // namespace velmora
