#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/FolderLock.h"
#include "save/CGlobalVariables.h"
#include "save/CReadMarkImage.h"
#include "save/CSaveWriter.h"
#include "script/CReadMarks.h"
#include "script/CVelmoraVariables.h"

namespace velmora {

class CSerializer;

// "saveg.dat" and "system.dat" on their way to the disk. The frame hands over a snapshot of what changed
// (the new read marks, the "g." and "s." variables set or removed) and goes on; the save writer's thread
// keeps the read marks encoded, builds the payloads, compresses them and replaces the files. At most one
// write of each file waits in the save writer at a time: snapshots that come while it waits join it, so a
// writer that falls behind writes the newest state once instead of every state in turn.
//
// Other copies of the game may share the save folder. Each file is read, merged and replaced under the lock
// of the save folder, which copies take in turn: the newest file on the disk is the base, and what this copy
// changed (set or removed) goes over it, with the read marks of both. The lock is waited for on the writer's
// thread without holding back any other write, for a bounded time: a copy that holds it and does not run
// (stopped, hung) is given up on, and the file is written without the lock, which the log tells. Where the
// save folder's file system refuses that lock, the copies take turns through a lock file beside the files
// that names its holder (CFolderLock): one that a copy left as it ended is broken at once, and one of a copy
// that does not run is broken once given up on, and taken, so that the copies that run take turns again
// while this write goes as without the lock; its holder, should it go on, finds it gone. Every
// replace checks, right before it, that the file on the disk is still the one merged, and merges again when
// it is not: so no copy puts back an older file, whoever gave up waiting on whom. The check and the replace
// are two steps, which copies without the lock can both pass at once: the replace takes the file's place in
// one step and hands over the file it replaced, and the values that another copy set in one it put there in
// between go into another merge and write. Where the system refuses that replace, a plain rename takes the
// file's place unseen. So without the lock no change is settled by its replace, whichever way it went: it is
// written again over each file of another copy that lacks it, until one shows it.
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

    // How long a write waits in play for another copy that holds the save folder's lock: longer than that
    // copy's write of the files at their bounds takes. A copy that holds it longer does not run.
    static constexpr std::chrono::milliseconds kLockWait{20000};
    // How long the end waits for it, all its files together: the end must come. A holder of the lock file
    // that took it while the end waited is waited for as long again: it ran then.
    static constexpr std::chrono::milliseconds kEndLockWait{3000};
    // How often a write merges again a file that others keep replacing before it writes anyway.
    static constexpr int kMaxMerges = 8;
    // How often a write that went ahead anyway merges again what its replace took the place of: another
    // copy's file, whose changes only this write can bring back. Far beyond what copies that commit in turn
    // ever reach. It ends the merges only: what the last replace took the place of is written by the next
    // write, which follows once the other files' writes had their turn.
    static constexpr int kMaxReplaces = 64;
    // The lock file of the save folder that builds before the folder's own lock take instead: taken too
    // while it is there, so that a copy of such a build running beside this one is excluded as before.
    static constexpr const char* kOlderBuildLock = ".velmora-globals.lock";
    // The lock file that copies take turns through where the save folder's own lock is refused.
    static constexpr const char* kTurnFile = ".velmora-turn.lock";
    static constexpr SFolderLockFiles kLockFiles{kOlderBuildLock, kTurnFile};

    // Queues the file's write behind the writes already posted, or joins its write still waiting there.
    void post(CSaveWriter& writer, SSnapshot snapshot);
    // What the game read of the file of the kind ("saveg.dat" or "system.dat" itself), within the bounds:
    // what it believes the file holds, before the changes handed over later.
    void setBase(char kind, TVariables base);
    // The end has begun: from now on the lock is waited for kEndLockWait in all (for each holder of the lock
    // file).
    void beginEnd();

    // The raw sizes of the last payloads written (0 before any): the capacity hints grow from them.
    uint32_t getLastGlobalBytes() const { return lastGlobalBytes.load(); }
    uint32_t getLastSystemBytes() const { return lastSystemBytes.load(); }
    // How many times each file has been handed to the disk (written or failed).
    uint32_t getGlobalWrites() const { return globalWrites.load(); }
    uint32_t getSystemWrites() const { return systemWrites.load(); }
    // How many writes found another copy holding the lock and waited for it.
    uint32_t getLockWaits() const { return lockWaits.load(); }
    // The bytes kept of what this copy believes each file holds ("saveg.dat" first).
    size_t getImageBytes(int file) const { return imageBytes[file].load(); }

    // A list of read marks on the disk that broke off: how many scripts came before the break.
    struct SMarksCut {
        bool cutShort = false;
        size_t readBeforeCut = 0;
        bool operator==(const SMarksCut&) const = default;
    };
    // What the writes left out for the bounds a load reads: the scripts of the read marks
    // (CSaveData::kMaxMarkFiles, kMaxMarkBits and kMaxMarks, and the size of a save file), and the
    // variables of each file ("saveg.dat" first), a list on the disk that broke off included.
    struct SLeftOuts {
        SLeftOut marks;
        SMarksCut marksCut;
        CVelmoraVariables::SCut variables[2];
    };
    // What is to be told since the last call: of each, the newest that left anything out and differs from
    // what the write before it left out (a write that leaves out the same again is not told again, and one
    // told is never hidden by a later write that leaves nothing out).
    SLeftOuts takeLeftOuts();

    // What the writes met that the player's log tells.
    struct SNote {
        enum class EKind {
            // Another copy held the lock past the wait: the file was written without it (number: ms waited).
            LockGivenUp,
            // No lock can be had in the save folder (number: the system's error); told once.
            LockUnavailable,
            // The file on the disk was no save file of its kind: this copy's own view replaced it.
            DamagedFile,
        };
        EKind kind;
        std::string file;
        int64_t number = 0;
    };
    std::vector<SNote> takeNotes();

private:
    // What waits for one file's write, guarded.
    struct SWaiting {
        std::vector<SReadMarkChanges> marks;
        std::vector<CVelmoraVariables::TChanges> changes;
        std::optional<TVariables> base;
        // A write of the file is in the writer's queue, or waits there for the lock, and takes what comes.
        bool queued = false;
    };
    // One of the two files on the writer's thread.
    struct SFile {
        const char* name;
        char kind;
        // Of the variables in the file's record.
        int tag;
        CGlobalVariables variables;
        // What tells the file this copy wrote last by its content (empty before), so that a commit that finds
        // it as it was decodes nothing.
        std::string written;
        // When this write began to wait for the lock (none while it does not), and the holder of the lock
        // file it waits for (none for the folder's own lock).
        std::optional<std::chrono::steady_clock::time_point> lockWaitSince;
        std::optional<std::string> waitedHolder;
        SWaiting waiting;
        // What another copy changed in a file that this copy's last replace took the place of past the bound
        // of replaces: the next write writes it.
        CGlobalVariables::TCarried carried;
    };

    // The writer's task for a file.
    CSaveWriter::ETaskResult write(SFile& file);
    // What waits for the file goes to the writer's side; true when anything did.
    bool take(SFile& file);
    // When nothing waits for the file any more, lets a snapshot that comes later queue another write of it:
    // true. False (and nothing changed) when something came since the last take.
    bool release(SFile& file);
    // Whether the file needs writing: this copy changed it, the file on the disk is not the one it wrote, or
    // that one took the place of a newer one.
    bool isDue(const SFile& file, const std::string& path) const;
    // The newest file merged with this copy's changes replaces the file on the disk; lock: the save folder's
    // lock, held until the replace (null: without it).
    bool commit(SFile& file, const std::string& path, const CFolderLock* lock);
    // A file's bytes as they are on the disk: its record (null when they are no save file of the kind), which
    // holds the payload, its variables as views into it, and its read marks added to the image; what the
    // bounds left out of them, and a list that breaks off, told.
    std::unique_ptr<CSerializer> readDisk(const SFile& file, const std::vector<uint8_t>& bytes,
                                          std::vector<CGlobalVariables::TEntry>& entries,
                                          SLeftOut& marksLeftOut, SMarksCut& marksCut,
                                          CVelmoraVariables::SCut& variablesLeftOut);
    // A record of the file, open at its root: its variables as views into it, and its read marks added to
    // the image, as readDisk reads them. True when it does not read.
    bool readRecord(const SFile& file, CSerializer& disk, std::vector<CGlobalVariables::TEntry>& entries,
                    SLeftOut& marksLeftOut, SMarksCut& marksCut, CVelmoraVariables::SCut& variablesLeftOut);
    // The same of a file that a replace took the place of: what the bounds left out of it is not told (what
    // this copy reads of the file on the disk is).
    bool readDisplaced(const SFile& file, CSerializer& record,
                       std::vector<CGlobalVariables::TEntry>& entries);
    void note(SNote note);

    // Guarded: what waits for each file, the settings of the newest snapshot, what the writes left out and
    // the notes not yet taken.
    mutable std::mutex mutex;
    int encoding = 0;
    uint32_t capacities[2] = {2048, 10240};
    SLeftOuts lastLeftOuts;
    SLeftOuts untoldLeftOuts;
    std::vector<SNote> notes;

    // The writer's thread only (what waits in each file is guarded).
    CReadMarkImage image;
    SFile globalFile{"saveg.dat", 'G', 2, CGlobalVariables(2), {}, {}, {}, {}, {}};
    SFile systemFile{"system.dat", 'X', 1, CGlobalVariables(1), {}, {}, {}, {}, {}};
    bool toldUnavailable = false;

    // When the end began (nanoseconds of the steady clock; 0 before).
    std::atomic<int64_t> endBegan{0};
    std::atomic<uint32_t> lastGlobalBytes{0};
    std::atomic<uint32_t> lastSystemBytes{0};
    std::atomic<uint32_t> globalWrites{0};
    std::atomic<uint32_t> systemWrites{0};
    std::atomic<uint32_t> lockWaits{0};
    std::atomic<size_t> imageBytes[2] = {0, 0};
};

}  // namespace velmora
