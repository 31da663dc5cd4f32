#include "save/CSaveWriter.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "foundation/CAtomicFile.h"
#include "foundation/CMemory.h"
#include "foundation/NameForms.h"
#include "foundation/TextEncoding.h"
#include "save/SaveContainer.h"
#include "save/SaveFileLinks.h"

namespace velmora {

namespace {

// The live writers, for waitForAll.
std::mutex g_writersMutex;
std::set<CSaveWriter*> g_writers;

// What a waiting write holds besides its payload.
constexpr size_t kJobOverhead = 256;

// The path of the file a name of the base's folder opens, and the same with its ASCII letters in one case and
// each character of several forms in one form, as a lookup finds the file; both empty when the name has no
// path form. A file reached from either folder keys alike, as the two may be one.
void fileKeys(const std::string& fileName, int encoding, EFileBase base, std::string& file,
              std::string& folded) {
    std::string path;
    if (fileName.empty() || !convertPathToUtf8(fileName, encoding, path)) {
        return;
    }
    std::filesystem::path full(path);
    if (full.is_relative()) {
        full = std::filesystem::path(CFileBases::get(base)) / full;
    }
    file = full.lexically_normal().generic_string();
    folded = foldedPathKey(file);
}

}  // namespace

CSaveWriter::CSaveWriter(size_t pendingBytesLimit) : pendingBytesLimit(pendingBytesLimit) {
    thread = std::thread([this]() { run(); });
    std::lock_guard<std::mutex> lock(g_writersMutex);
    g_writers.insert(this);
}

CSaveWriter::~CSaveWriter() {
    {
        std::lock_guard<std::mutex> lock(g_writersMutex);
        g_writers.erase(this);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    thread.join();
}

void CSaveWriter::postContainer(char kind, std::shared_ptr<const CMemory> payload, std::string fileName,
                                int encoding, EFileBase base) {
    SJob job;
    fileKeys(fileName, encoding, base, job.file, job.foldedFile);
    job.bytes =
        kJobOverhead + fileName.size() + (payload != nullptr ? static_cast<size_t>(payload->getSize()) : 0);
    job.label = std::move(fileName);
    job.payload = std::move(payload);
    job.kind = kind;
    job.encoding = encoding;
    job.base = base;
    // The copy a newer one replaces goes after the lock.
    std::shared_ptr<const CMemory> replaced;
    {
        std::unique_lock<std::mutex> lock(mutex);
        auto waiting = job.file.empty() ? waitingFiles.end() : waitingFiles.find(job.file);
        if (waiting != waitingFiles.end()) {
            const TJobs::iterator old = waiting->second;
            replaced = std::move(old->payload);
            if (foldedFiles[job.foldedFile] == 1) {
                // No other waiting write reaches the file: the new copy takes the old one's place.
                pendingBytes = pendingBytes - old->bytes + job.bytes;
                SJob& kept = *old;
                kept.label = std::move(job.label);
                kept.payload = std::move(job.payload);
                kept.kind = job.kind;
                kept.encoding = job.encoding;
                kept.bytes = job.bytes;
                return;
            }
            // Another waiting write may reach the same file under another case: the newest copy goes last.
            forget(*old);
            queue.erase(old);
        } else {
            taken.wait(lock, [this, &job]() {
                return stopping || pendingBytes == 0 || pendingBytes + job.bytes <= pendingBytesLimit;
            });
        }
        enqueue(std::move(job));
    }
    wake.notify_one();
}

bool CSaveWriter::writeContainer(char kind, const CMemory& payload, const std::string& fileName, int encoding,
                                 EFileBase base, const CAtomicFile::TBeforeRename& beforeRename,
                                 const CAtomicFile::TReplaced& replaced) {
    std::vector<uint8_t> container;
    return encodeSaveContainer(kind, payload, container) ||
           writeFileAtomically(fileName, container.data(), container.size(), encoding, base,
                               [kind](const std::string& target) { return isSaveFileOfKind(target, kind); },
                               beforeRename, replaced);
}

void CSaveWriter::postTask(std::string label, std::function<bool()> task) {
    postTask(std::move(label),
             [task = std::move(task)]() { return task() ? ETaskResult::Failed : ETaskResult::Done; });
}

void CSaveWriter::postTask(std::string label, std::function<ETaskResult()> task) {
    SJob job;
    std::string file;
    fileKeys(label, kEncodingUtf8, EFileBase::Save, file, job.foldedFile);
    job.label = std::move(label);
    job.work = std::move(task);
    {
        std::lock_guard<std::mutex> lock(mutex);
        enqueue(std::move(job));
    }
    wake.notify_one();
}

void CSaveWriter::enqueue(SJob job) {
    pendingBytes += job.bytes;
    if (!job.foldedFile.empty()) {
        ++foldedFiles[job.foldedFile];
    }
    const bool container = !job.file.empty();
    queue.push_back(std::move(job));
    if (container) {
        waitingFiles[queue.back().file] = std::prev(queue.end());
    }
}

void CSaveWriter::forget(const SJob& job) {
    pendingBytes -= job.bytes;
    if (!job.file.empty()) {
        waitingFiles.erase(job.file);
    }
    if (!job.foldedFile.empty()) {
        auto folded = foldedFiles.find(job.foldedFile);
        if (folded != foldedFiles.end() && --folded->second == 0) {
            foldedFiles.erase(folded);
        }
    }
}

void CSaveWriter::waitIdle() {
    std::unique_lock<std::mutex> lock(mutex);
    ++idleWaiters;
    idle.wait(lock, [this]() { return queue.empty() && later.empty() && !working; });
    --idleWaiters;
}

void CSaveWriter::waitForPosted() {
    std::unique_lock<std::mutex> lock(mutex);
    ++idleWaiters;
    done.wait(lock, [this]() { return queue.empty() && !working; });
    --idleWaiters;
}

void CSaveWriter::waitForFile(const std::string& fileName, int encoding, EFileBase base) {
    std::string file;
    std::string folded;
    fileKeys(fileName, encoding, base, file, folded);
    if (folded.empty()) {
        waitIdle();
        return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    hurry(folded);
    done.wait(lock, [this, &folded]() { return isDone(folded); });
}

void CSaveWriter::hurryFile(const std::string& fileName, int encoding, EFileBase base) {
    std::string file;
    std::string folded;
    fileKeys(fileName, encoding, base, file, folded);
    std::lock_guard<std::mutex> lock(mutex);
    hurry(folded);
}

bool CSaveWriter::isFileDone(const std::string& fileName, int encoding, EFileBase base) const {
    std::string file;
    std::string folded;
    fileKeys(fileName, encoding, base, file, folded);
    std::lock_guard<std::mutex> lock(mutex);
    return folded.empty() ? queue.empty() && !working : isDone(folded);
}

bool CSaveWriter::waitForFileWithin(const std::string& fileName, int encoding, EFileBase base,
                                    std::chrono::milliseconds limit) {
    std::string file;
    std::string folded;
    fileKeys(fileName, encoding, base, file, folded);
    std::unique_lock<std::mutex> lock(mutex);
    const auto over = [this, &folded]() { return folded.empty() ? queue.empty() && !working : isDone(folded); };
    return limit.count() > 0 ? done.wait_for(lock, limit, over) : over();
}

void CSaveWriter::hurry(const std::string& folded) {
    // The file's waiting copies go ahead of the other files' writes, in their own order: whoever waits for
    // them does not wait for those. Work that is not a copy (the global files' pair) keeps its place.
    for (auto it = queue.begin(), ahead = queue.begin(); it != queue.end();) {
        const auto next = std::next(it);
        if (it->foldedFile == folded && it->payload != nullptr) {
            if (it == ahead) {
                ++ahead;
            } else {
                queue.splice(ahead, queue, it);
            }
        }
        it = next;
    }
}

bool CSaveWriter::isDone(const std::string& folded) const {
    return foldedFiles.count(folded) == 0 && workingFile != folded;
}

size_t CSaveWriter::getIdleWaiters() const {
    std::lock_guard<std::mutex> lock(mutex);
    return idleWaiters;
}

std::vector<CSaveWriter::SOutcome> CSaveWriter::takeOutcomes() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<SOutcome> taken;
    taken.swap(outcomes);
    outcomeOf.clear();
    return taken;
}

std::vector<std::string> CSaveWriter::takeFailures() {
    std::vector<std::string> failed;
    for (SOutcome& outcome : takeOutcomes()) {
        if (outcome.failed) {
            failed.push_back(std::move(outcome.label));
        }
    }
    return failed;
}

size_t CSaveWriter::getPendingJobs() const {
    std::lock_guard<std::mutex> lock(mutex);
    return queue.size();
}

size_t CSaveWriter::getPendingBytes() const {
    std::lock_guard<std::mutex> lock(mutex);
    return pendingBytes;
}

std::string CSaveWriter::foldedFileKey(const std::string& fileName, int encoding, EFileBase base) {
    std::string file;
    std::string folded;
    fileKeys(fileName, encoding, base, file, folded);
    return folded;
}

void CSaveWriter::waitForAll() {
    std::lock_guard<std::mutex> lock(g_writersMutex);
    for (CSaveWriter* writer : g_writers) {
        writer->waitIdle();
    }
}

void CSaveWriter::run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        const auto laterIsDue = [this]() {
            return !later.empty() && std::chrono::steady_clock::now() >= laterDue;
        };
        if (later.empty()) {
            wake.wait(lock, [this]() { return !queue.empty() || stopping; });
        } else {
            wake.wait_until(lock, laterDue, [&]() { return !queue.empty() || laterIsDue(); });
        }
        // A task asked again when it is due, whatever waits in the queue: a script that saves all the time
        // never holds it back for good.
        const bool again = laterIsDue();
        if (!again && queue.empty()) {
            if (stopping && later.empty()) {
                // Stopping with nothing left to write.
                return;
            }
            continue;
        }
        TJobs& from = again ? later : queue;
        SJob job = std::move(from.front());
        from.pop_front();
        if (!again) {
            forget(job);
        }
        working = true;
        workingFile = job.foldedFile;
        lock.unlock();
        taken.notify_all();
        const ETaskResult result = job.payload != nullptr
                                       ? (writeContainer(job.kind, *job.payload, job.label, job.encoding, job.base)
                                              ? ETaskResult::Failed
                                              : ETaskResult::Done)
                                   : job.work != nullptr ? job.work()
                                                         : ETaskResult::Done;
        const std::error_code why = takeAtomicWriteError();
        const ELinkReplaced replacedLink = takeReplacedLink();
        if (result != ETaskResult::Later) {
            // The job's bytes go before the next one is taken, not while the lock is held.
            job.payload = nullptr;
            job.work = nullptr;
        }
        lock.lock();
        working = false;
        workingFile.clear();
        if (result == ETaskResult::Later) {
            // Asked again after a pause that grows while it keeps waiting, with the others asked later.
            laterPause = again ? std::min(laterPause * 2, std::chrono::milliseconds(kLaterMilliseconds))
                               : std::chrono::milliseconds(1);
            laterDue = std::chrono::steady_clock::now() + laterPause;
            (again ? later.push_front(std::move(job)) : later.push_back(std::move(job)));
        } else if (!job.label.empty()) {
            // One outcome a file: a script that saves one file in a loop keeps one.
            const bool failed = result == ETaskResult::Failed;
            SOutcome outcome{std::move(job.label), failed, failed && why ? why.message() : std::string(),
                             replacedLink};
            auto [at, added] = outcomeOf.try_emplace(outcome.label, outcomes.size());
            if (added) {
                outcomes.push_back(std::move(outcome));
            } else {
                // A link replaced by an earlier write of the file is still told.
                if (outcome.replacedLink == ELinkReplaced::None) {
                    outcome.replacedLink = outcomes[at->second].replacedLink;
                }
                outcomes[at->second] = std::move(outcome);
            }
        }
        done.notify_all();
        if (queue.empty() && later.empty()) {
            idle.notify_all();
        }
    }
}

}  // namespace velmora
