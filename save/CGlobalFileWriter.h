#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "save/CReadMarkImage.h"
#include "script/CReadMarks.h"
#include "script/CVelmoraVariables.h"

namespace velmora {

class CSaveWriter;

// "saveg.dat" and "system.dat" on their way to the disk. The frame hands over a snapshot of what changed
// (the new read marks, the "g." and "s." variables) and goes on; the save writer's thread keeps the read
// marks encoded, builds the payloads, compresses them and replaces both files. At most one write of the
// pair waits in the save writer at a time: snapshots that come while it waits join it, so a writer that
// falls behind writes the newest state once instead of every state in turn.
class CGlobalFileWriter : public std::enable_shared_from_this<CGlobalFileWriter> {
public:
    using TVariables = CVelmoraVariables::SEncodedMap;

    struct SSnapshot {
        SReadMarkChanges marks;
        // The "g." and "s." variables, as their files' maps hold them.
        TVariables globals;
        TVariables system;
        // The game's text encoding, for the file names.
        int encoding = 0;
        // The first chunk of each payload's byte stream.
        uint32_t globalCapacity = 2048;
        uint32_t systemCapacity = 10240;
    };

    // Queues the pair behind the writes already posted, or joins the pair still waiting there.
    void post(CSaveWriter& writer, SSnapshot snapshot);

    // The raw sizes of the last payloads written (0 before any): the capacity hints grow from them.
    uint32_t getLastGlobalBytes() const { return lastGlobalBytes.load(); }
    uint32_t getLastSystemBytes() const { return lastSystemBytes.load(); }
    // How many times each file has been handed to the disk (written or failed).
    uint32_t getGlobalWrites() const { return globalWrites.load(); }
    uint32_t getSystemWrites() const { return systemWrites.load(); }
    // The scripts whose read marks the last "saveg.dat" left out for the bounds a load reads
    // (CSaveData::kMaxMarkFiles and kMaxMarkBits) or for the size of a save file.
    SLeftOut getMarksLeftOut() const;

private:
    // The writer's tasks: "saveg.dat" takes the waiting snapshot, "system.dat" follows it.
    bool writeGlobal();
    bool writeSystem();

    // Guarded: the snapshot not yet taken by the writer, the read-mark changes of every snapshot it joins
    // in the order they came.
    mutable std::mutex mutex;
    bool queued = false;
    std::vector<SReadMarkChanges> waitingMarks;
    SSnapshot waiting;

    // The writer's thread only.
    CReadMarkImage image;
    SSnapshot taken;

    std::atomic<uint32_t> lastGlobalBytes{0};
    std::atomic<uint32_t> lastSystemBytes{0};
    std::atomic<uint32_t> globalWrites{0};
    std::atomic<uint32_t> systemWrites{0};
    // Guarded by mutex.
    SLeftOut marksLeftOut;
};

}  // namespace velmora
