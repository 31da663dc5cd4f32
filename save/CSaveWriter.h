#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/CAtomicFile.h"
#include "foundation/FilePaths.h"

namespace velmora {

class CMemory;

// Writes save files on a thread of its own, one after another in the order they were posted, so that the
// frame that saves only hands over the bytes it has made: compression and the atomic file write happen
// here. Whoever reads a save file (a load, the save-server exchange) or ends the game waits for the
// pending writes first; a load waits for its own file only, whose copies then go ahead of other files'.
//
// The writer keeps at most what it still has to write of each file: a file saved again before its last
// copy went out replaces that copy in its place in the queue, so a script that saves faster than the disk
// writes costs one copy of the file, and the writes behind it are not held back.
class CSaveWriter {
public:
    // The most the copies waiting to be written may hold. A save of another file that would pass it waits
    // until the writer has taken enough of them; a file saved again never waits.
    static constexpr size_t kMaxPendingBytes = 64u * 1024 * 1024;

    explicit CSaveWriter(size_t pendingBytesLimit = kMaxPendingBytes);
    // Writes everything still queued, then ends the thread.
    ~CSaveWriter();

    CSaveWriter(const CSaveWriter&) = delete;
    CSaveWriter& operator=(const CSaveWriter&) = delete;

    // Queues a save file: the payload compressed into the container of the kind, written atomically as
    // fileName (game encoding) below the base folder. The payload must not change after this call.
    void postContainer(char kind, std::shared_ptr<const CMemory> payload, std::string fileName, int encoding,
                       EFileBase base);
    // Queues other work that must keep its place among the writes; true from it counts as a failure of
    // what label names (a file of the save folder, or empty).
    void postTask(std::string label, std::function<bool()> task);
    // What a task that may wait for another program says: done, failed, or to be asked again later (it waits
    // for a lock another copy of the game holds). A task asked again later holds back no other write: the
    // writer goes on with them and asks it again at growing intervals, at most kLaterMilliseconds apart.
    enum class ETaskResult { Done, Failed, Later };
    static constexpr int kLaterMilliseconds = 20;
    void postTask(std::string label, std::function<ETaskResult()> task);
    // Blocks until everything posted so far is done, tasks asked again later included.
    void waitIdle();
    // Blocks until everything posted so far has been done or asked to be asked again later: the wait of one
    // who must not wait for another program (a frame).
    void waitForPosted();
    // Blocks until no write of fileName (a file of base, named in the encoding) waits or runs, whatever the
    // writes of other files still do: its waiting copies are written next.
    void waitForFile(const std::string& fileName, int encoding, EFileBase base);
    // The same in two steps, for a caller that must not block (a script waits frame by frame): the file's
    // waiting copies go ahead of the other files' writes, and isFileDone tells when none waits or runs.
    void hurryFile(const std::string& fileName, int encoding, EFileBase base);
    bool isFileDone(const std::string& fileName, int encoding, EFileBase base) const;
    // The same, waiting at most limit for the file's writes to end: the wait of a frame that has time left.
    bool waitForFileWithin(const std::string& fileName, int encoding, EFileBase base,
                           std::chrono::milliseconds limit);
    // The callers blocked in waitIdle or waitForPosted now (a test holding the writer busy waits for one to
    // come).
    size_t getIdleWaiters() const;
    // How a write ended: its label (the file name) and, when it failed, why (empty when the writer could not
    // tell: the payload could not be made); and, when a write of the file replaced a link in the save folder
    // rather than follow it, why.
    struct SOutcome {
        std::string label;
        bool failed = false;
        std::string reason;
        ELinkReplaced replacedLink = ELinkReplaced::None;
    };
    // The last outcome of each labelled write that ended since the last call, in the order the files first
    // ended; a file written again keeps its place and takes the newer outcome.
    std::vector<SOutcome> takeOutcomes();
    // The labels (file names) of the writes that failed since the last call, oldest first.
    std::vector<std::string> takeFailures();

    // What waits in the queue, not yet taken by the writer: jobs, and the bytes of their copies.
    size_t getPendingJobs() const;
    size_t getPendingBytes() const;

    // Waits for every writer of the process (tests read the files the engine saved).
    static void waitForAll();
    // What tells a file apart whatever the case of its letters and the folder its name starts from, as the
    // writer keys its writes and the save data the file of an exchange with a save server: equal for two
    // names of one file (empty when the name has no path form).
    static std::string foldedFileKey(const std::string& fileName, int encoding, EFileBase base);

    // The work of a posted container, for tasks that make their payload on the writer's thread: true when
    // the payload cannot be compressed or the file not replaced (the old one then stays). A link in the
    // file's place is written through only to a save file of the kind (SaveFileLinks.h).
    static bool writeContainer(char kind, const CMemory& payload, const std::string& fileName, int encoding,
                               EFileBase base, const CAtomicFile::TBeforeRename& beforeRename = {},
                               const CAtomicFile::TReplaced& replaced = {});

private:
    struct SJob {
        std::string label;
        // The file as the disk names it, and the same without case (the file layer finds an existing file
        // whatever its case): empty for work on no one file.
        std::string file;
        std::string foldedFile;
        // A container's payload, or other work.
        std::shared_ptr<const CMemory> payload;
        char kind = 0;
        int encoding = 0;
        EFileBase base = EFileBase::Save;
        std::function<ETaskResult()> work;
        size_t bytes = 0;
    };
    using TJobs = std::list<SJob>;

    void run();
    // With the mutex held: the waiting copies of the file (its name without case) go ahead of the other
    // files' writes, and whether none waits or runs.
    void hurry(const std::string& folded);
    bool isDone(const std::string& folded) const;
    // Both with the mutex held: a job joins the queue, or leaves it (taken, or replaced by a newer copy).
    void enqueue(SJob job);
    void forget(const SJob& job);

    const size_t pendingBytesLimit;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::condition_variable taken;
    // Each job done.
    std::condition_variable done;
    TJobs queue;
    // Tasks to be asked again, in the order they first asked, and when the first of them is due.
    TJobs later;
    std::chrono::steady_clock::time_point laterDue;
    std::chrono::milliseconds laterPause{1};
    // The waiting container of each file, and how many waiting jobs write each file whatever its case.
    std::unordered_map<std::string, TJobs::iterator> waitingFiles;
    std::unordered_map<std::string, size_t> foldedFiles;
    size_t pendingBytes = 0;
    bool working = false;
    // The file of the job being done, without case (empty for work on no one file).
    std::string workingFile;
    bool stopping = false;
    size_t idleWaiters = 0;
    std::vector<SOutcome> outcomes;
    // Where each label's outcome is in outcomes.
    std::unordered_map<std::string, size_t> outcomeOf;
    std::thread thread;
};

}  // namespace velmora
