#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/FilePaths.h"

namespace velmora {

class CMemory;

// Writes save files on a thread of its own, one after another in the order they were posted, so that the
// frame that saves only hands over the bytes it has made: compression and the atomic file write happen
// here. Whoever reads a save file (a load, the save-server exchange) or ends the game waits for the
// pending writes first.
class CSaveWriter {
public:
    CSaveWriter();
    // Writes everything still queued, then ends the thread.
    ~CSaveWriter();

    CSaveWriter(const CSaveWriter&) = delete;
    CSaveWriter& operator=(const CSaveWriter&) = delete;

    // Queues a save file: the payload compressed into the container of the kind, written atomically as
    // fileName (game encoding) below the base folder. The payload must not change after this call.
    void postContainer(char kind, std::shared_ptr<const CMemory> payload, std::string fileName, int encoding,
                       EFileBase base);
    // Queues other work that must keep its place among the writes; true from it counts as a failure of
    // what label names.
    void postTask(std::string label, std::function<bool()> task);
    // Blocks until everything posted so far is done.
    void waitIdle();
    // The labels (file names) of the writes that failed since the last call, oldest first.
    std::vector<std::string> takeFailures();

    // Waits for every writer of the process (tests read the files the engine saved).
    static void waitForAll();

    // The work of a posted container, for tasks that make their payload on the writer's thread: true when
    // the payload cannot be compressed or the file not replaced (the old one then stays).
    static bool writeContainer(char kind, const CMemory& payload, const std::string& fileName, int encoding,
                               EFileBase base);

private:
    struct SJob {
        std::string label;
        std::function<bool()> work;
    };

    void run();

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<SJob> queue;
    bool working = false;
    bool stopping = false;
    std::vector<std::string> failures;
    std::thread thread;
};

}  // namespace velmora
