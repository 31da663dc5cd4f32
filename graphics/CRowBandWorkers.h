#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {

// A few threads that share the rows of one large blend with the calling thread: run hands out the bands
// 0 .. count - 1 and returns when all are done. Bands write disjoint rows, so they need no locks.
class CRowBandWorkers {
public:
    // threads: the helpers besides the caller (0 runs every band on the caller).
    explicit CRowBandWorkers(int threads);
    ~CRowBandWorkers();
    CRowBandWorkers(const CRowBandWorkers&) = delete;
    CRowBandWorkers& operator=(const CRowBandWorkers&) = delete;

    // The helpers plus the caller.
    int getWidth() const { return static_cast<int>(helpers.size()) + 1; }
    void run(int count, const std::function<void(int band)>& work);

    // The number of helpers for this machine: a quarter of its cores, at most 3.
    static int defaultHelpers();

private:
    void helperLoop();
    // Takes bands until none is left.
    void drain();

    std::vector<std::thread> helpers;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    const std::function<void(int)>* job = nullptr;
    int bandCount = 0;
    int nextBand = 0;
    int finishedBands = 0;
    unsigned generation = 0;
    bool stopping = false;
};

}  // namespace velmora
