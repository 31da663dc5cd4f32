#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CAtomicFile.h"
#include "net/CSilenceClock.h"
#include "save/SaveFileCheck.h"

namespace velmora {

class CFile;
class ISocketSystem;

// The error of an exchange that a stop or the game's end cut short.
inline constexpr const char* kSaveServerStopped = "終了が求められたため、サーバとの通信を中断しました";

// What "unison" asks of a save server: the file of the save folder, the server's URL and the player's
// fields, in the game's text encoding.
struct SSaveServerRequest {
    std::string file;
    std::string server;
    std::string appname;
    std::string id;
    std::string pass;
    int encoding = 0;
    // The bounds of the whole exchange, over all its requests.
    uint32_t silenceLimit = CSilenceClock::kMaxSilenceMilliseconds;
    uint64_t floorBytes = CSilenceClock::kMinBytesPerSpan;
};

// How an exchange ended: the error in the game's encoding (empty on success) and, when the server's copy
// came down, that copy whole and on the disk beside the local file, which it has not replaced yet: the
// caller does that where no save of the file can come in between. Once it is in place, why it replaced a
// link of the save folder rather than write through it, as a save tells (None when it did not).
struct SSaveServerOutcome {
    std::string error;
    // The server went silent (the error says so): the exchanges waiting for the same server end with it.
    bool serverSilent = false;
    std::unique_ptr<CAtomicFile> download;
    ELinkReplaced replacedLink = ELinkReplaced::None;
    // The record of the copy of a slot, which the caller reads as a load would (its places against the
    // game's scripts, its entries against a load's bound).
    SSlotRecord slot;
};

// Puts the server's copy of an outcome in place of the local file, when it brought one; a failure becomes
// its error, a link replaced its replacedLink.
void placeDownload(SSaveServerOutcome& outcome, int encoding);

// How the local file of an upload was read.
enum class ELocalFile { Read, Unreadable, TooLarge };

// The whole of an open local file, read once into the bytes an upload sends. A read that ends short of the
// size the file had when it began, or finds more after it, is Unreadable.
ELocalFile readLocalFile(CFile& file, std::unique_ptr<uint8_t[]>& bytes, size_t& size);

// The whole exchange on the calling thread: the server's time of its copy, then the download or the upload.
// It stops where it is when stop becomes true or the game is asked to end (a download then leaves nothing
// behind), and it ends once it stays silent, or crawls below the floor, whichever of its requests runs.
SSaveServerOutcome exchangeWithSaveServer(ISocketSystem& sockets, const SSaveServerRequest& request,
                                          const std::atomic<bool>& stop);

// The same exchange on a thread of its own, so that the frames go on while a server answers: the frame
// looks whether it is done and then takes its outcome.
class CSaveServerExchange {
public:
    // Starts at once; the sockets must outlive the object.
    CSaveServerExchange(ISocketSystem& sockets, SSaveServerRequest request);
    // Stops the exchange where it is.
    ~CSaveServerExchange();

    CSaveServerExchange(const CSaveServerExchange&) = delete;
    CSaveServerExchange& operator=(const CSaveServerExchange&) = delete;

    bool isDone() const { return done.load(std::memory_order_acquire); }
    // Stops it where it is and waits for its thread, a few milliseconds at most.
    void stop();
    // Once done: how it ended.
    SSaveServerOutcome takeOutcome() { return std::move(outcome); }

private:
    std::atomic<bool> stopping{false};
    std::atomic<bool> done{false};
    SSaveServerOutcome outcome;
    std::thread thread;
};

}  // namespace velmora
