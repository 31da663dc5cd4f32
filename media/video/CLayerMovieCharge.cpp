/*
 * Keeps process-wide atomic totals of the bytes and files layer movies hold; each instance records
 * its own share, so release subtracts exactly what it added, and its destructor does the same.
 */
#include "media/video/CLayerMovieCharge.h"

#include <atomic>

#include "foundation/LimitNotes.h"

namespace velmora {

namespace {

std::atomic<int64_t> g_bytes{0};
std::atomic<int64_t> g_files{0};
std::atomic<int64_t> g_byteLimit{CLayerMovieCharge::kMaxLayerMovieBytes};

// Adds amount to total unless it would pass limit; true (nothing added) when it would.
bool addWithin(std::atomic<int64_t>& total, int64_t amount, int64_t limit) {
    int64_t now = total.load();
    do {
        // Compared as a difference so the sum is never formed past the limit: limit 128 MiB, 120
        // MiB held, 10 MiB asked gives 10 > 8, refused; a failed exchange reloads now and checks
        // again.
        if (amount > limit - now) {
            return true;
        }
    } while (!total.compare_exchange_weak(now, now + amount));
    return false;
}

}  // namespace

bool CLayerMovieCharge::takeFile() {
    if (addWithin(g_files, 1, kMaxLayerMovieFiles)) {
        noteLimit(kTooManyMovieFiles, static_cast<long long>(kMaxLayerMovieFiles));
        return true;
    }
    ++filesHeld;
    return false;
}

bool CLayerMovieCharge::takeBytes(int64_t bytes) {
    const int64_t limit = g_byteLimit.load();
    // A negative size is refused like a passed bound; the note shows the bound in MiB.
    if (bytes < 0 || addWithin(g_bytes, bytes, limit)) {
        noteLimit(kTooMuchMovieMemory, static_cast<long long>(limit >> 20));
        return true;
    }
    bytesHeld += bytes;
    return false;
}

void CLayerMovieCharge::release() {
    g_bytes.fetch_sub(bytesHeld);
    g_files.fetch_sub(filesHeld);
    bytesHeld = 0;
    filesHeld = 0;
}

int64_t CLayerMovieCharge::getBytesTaken() {
    return g_bytes.load();
}

int CLayerMovieCharge::getFilesTaken() {
    return static_cast<int>(g_files.load());
}

void CLayerMovieCharge::setByteLimit(int64_t bytes) {
    g_byteLimit = bytes > 0 ? bytes : kMaxLayerMovieBytes;
}

}  // namespace velmora
