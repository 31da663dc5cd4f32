#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "save/CGlobalVariables.h"
#include "save/CReadMarkImage.h"
#include "script/CReadMarks.h"
#include "script/CVelmoraVariables.h"

namespace velmora {

class CSaveWriter;

// "saveg.dat" and "system.dat" on their way to the disk. The frame hands over a snapshot of what changed
// (the new read marks, the "g." and "s." variables set or removed) and goes on; the save writer's thread
// keeps the read marks encoded, builds the payloads, compresses them and replaces both files. At most one
// write of the pair waits in the save writer at a time: snapshots that come while it waits join it, so a
// writer that falls behind writes the newest state once instead of every state in turn.
//
// Other copies of the game may share the save folder. Each file is read, merged and replaced under a lock
// of the save folder (kLockFile), which copies take in turn: the file on the disk then is the base, with
// what this copy changed since it last wrote the file over it, and the read marks of both.
class CGlobalFileWriter : public std::enable_shared_from_this<CGlobalFileWriter> {
public:
    using TVariables = CVelmoraVariables::SEncodedMap;

    struct SSnapshot {
        SReadMarkChanges marks;
        // The "g." and "s." variables set or removed since the last snapshot.
        CVelmoraVariables::TChanges globals;
        CVelmoraVariables::TChanges system;
        // The game's text encoding, for the file names.
        int encoding = 0;
        // The first chunk of each payload's byte stream.
        uint32_t globalCapacity = 2048;
        uint32_t systemCapacity = 10240;
    };

    // The file of the save folder whose lock copies of the game take around a read, merge and replace.
    static constexpr const char* kLockFile = ".velmora-globals.lock";
    // How long a commit waits for another copy's: longer than a write of the files at their bounds takes.
    static constexpr uint32_t kLockMilliseconds = 20000;

    // Queues the pair behind the writes already posted, or joins the pair still waiting there.
    void post(CSaveWriter& writer, SSnapshot snapshot);
    // The payload of the file of the kind as the game read it ("saveg.dat" or "system.dat" itself), in the
    // serializer's read mode: what the game believes the file holds, before the changes handed over later.
    void setBase(char kind, std::shared_ptr<CMemory> payload, int readMode);

    // The raw sizes of the last payloads written (0 before any): the capacity hints grow from them.
    uint32_t getLastGlobalBytes() const { return lastGlobalBytes.load(); }
    uint32_t getLastSystemBytes() const { return lastSystemBytes.load(); }
    // How many times each file has been handed to the disk (written or failed).
    uint32_t getGlobalWrites() const { return globalWrites.load(); }
    uint32_t getSystemWrites() const { return systemWrites.load(); }
    // How many commits found another copy committing and waited for it.
    uint32_t getLockWaits() const { return lockWaits.load(); }

    // What the last writes left out for the bounds a load reads: the scripts of the read marks
    // (CSaveData::kMaxMarkFiles, kMaxMarkBits and kMaxMarks, and the size of a save file), and the
    // variables of each file ("saveg.dat" first).
    struct SLeftOuts {
        SLeftOut marks;
        CVelmoraVariables::SCut variables[2];
    };
    SLeftOuts getLeftOuts() const;

private:
    // One of the two files on the writer's thread.
    struct SFile {
        const char* name;
        char kind;
        // Of the variables in the file's record.
        int tag;
        CGlobalVariables variables;
        // What tells the file this copy wrote last (empty before), so that a commit that finds it as it
        // was reads nothing.
        std::string written;
    };

    // The writer's tasks: "saveg.dat" takes the waiting snapshot, "system.dat" follows it.
    bool writeGlobal();
    bool writeSystem();
    // Under the lock: the file on the disk merged with this copy's changes replaces it.
    bool commit(SFile& file, uint32_t capacity);
    // The file at path as it is now: its payload (null when it is missing or damaged), its variables as views
    // into it, and its read marks added to the image; what the bounds left out of them told.
    std::shared_ptr<CMemory> readDisk(const SFile& file, const std::string& path,
                                      std::vector<CGlobalVariables::TEntry>& entries, SLeftOut& marksLeftOut,
                                      CVelmoraVariables::SCut& variablesLeftOut);

    // Guarded: the snapshot not yet taken by the writer, with the changes of every snapshot it joins in the
    // order they came, after the payloads the game read last; and what the writes left out.
    mutable std::mutex mutex;
    bool queued = false;
    std::vector<SReadMarkChanges> waitingMarks;
    std::vector<CVelmoraVariables::TChanges> waitingGlobals;
    std::vector<CVelmoraVariables::TChanges> waitingSystem;
    std::pair<std::shared_ptr<CMemory>, int> waitingBases[2];
    SSnapshot waiting;
    SLeftOuts leftOuts;

    // The writer's thread only.
    CReadMarkImage image;
    SSnapshot taken;
    SFile globalFile{"saveg.dat", 'G', 2, {}, {}};
    SFile systemFile{"system.dat", 'X', 1, {}, {}};

    std::atomic<uint32_t> lastGlobalBytes{0};
    std::atomic<uint32_t> lastSystemBytes{0};
    std::atomic<uint32_t> globalWrites{0};
    std::atomic<uint32_t> systemWrites{0};
    std::atomic<uint32_t> lockWaits{0};
};

}  // namespace velmora
