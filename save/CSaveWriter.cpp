#include "save/CSaveWriter.h"

#include <algorithm>
#include <set>
#include <vector>

#include "foundation/CAtomicFile.h"
#include "foundation/CMemory.h"
#include "save/SaveContainer.h"

namespace velmora {

namespace {

// The live writers, for waitForAll.
std::mutex g_writersMutex;
std::set<CSaveWriter*> g_writers;

}  // namespace

CSaveWriter::CSaveWriter() {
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
    std::string label = fileName;
    postTask(std::move(label), [kind, payload = std::move(payload), fileName = std::move(fileName), encoding,
                                base]() { return writeContainer(kind, *payload, fileName, encoding, base); });
}

bool CSaveWriter::writeContainer(char kind, const CMemory& payload, const std::string& fileName, int encoding,
                                 EFileBase base) {
    std::vector<uint8_t> container;
    return encodeSaveContainer(kind, payload, container) ||
           writeFileAtomically(fileName, container.data(), container.size(), encoding, base);
}

void CSaveWriter::postTask(std::string label, std::function<bool()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back({std::move(label), std::move(task)});
    }
    wake.notify_one();
}

void CSaveWriter::waitIdle() {
    std::unique_lock<std::mutex> lock(mutex);
    idle.wait(lock, [this]() { return queue.empty() && !working; });
}

std::vector<std::string> CSaveWriter::takeFailures() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> taken;
    taken.swap(failures);
    return taken;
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
        wake.wait(lock, [this]() { return !queue.empty() || stopping; });
        if (queue.empty()) {
            // Stopping with nothing left to write.
            return;
        }
        SJob job = std::move(queue.front());
        queue.pop_front();
        working = true;
        lock.unlock();
        const bool failed = job.work();
        // The job's bytes go before the next one is taken, not while the lock is held.
        job.work = nullptr;
        lock.lock();
        working = false;
        if (failed) {
            failures.push_back(std::move(job.label));
        }
        if (queue.empty()) {
            idle.notify_all();
        }
    }
}

}  // namespace velmora
