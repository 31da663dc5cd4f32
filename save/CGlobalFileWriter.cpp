#include "save/CGlobalFileWriter.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "foundation/CAtomicFile.h"
#include "foundation/CMemory.h"
#include "foundation/CSerializer.h"
#include "foundation/FilePaths.h"
#include "platform/FolderLock.h"
#include "platform/RegularFile.h"
#include "save/CSaveData.h"
#include "save/CSaveWriter.h"
#include "save/SaveContainer.h"
#include "save/SaveFileCheck.h"

namespace velmora {

namespace {

int32_t chunkSize(uint32_t capacity) {
    return static_cast<int32_t>(std::min<uint32_t>(capacity, INT32_MAX));
}

// The map of variables under tag: its count, and its entries as they were encoded.
void writeVariables(CSerializer& payload, const CGlobalVariables::SList& variables, int tag) {
    payload.writeInt32(variables.count, tag);
    if (variables.entries != nullptr) {
        payload.getStream()->writeBytes(variables.entries->getData(),
                                        static_cast<size_t>(variables.entries->getSize()));
    }
}

// Where the save writer puts a file of the save folder: the file of that name, or the one that differs
// from it only in case (games made on Windows mix case). Empty when the name has no path.
std::string locate(const std::string& name, int encoding) {
    std::string path;
    size_t prefixLength = 0;
    if (!toSystemPath(name, encoding, EFileBase::Save, path, &prefixLength)) {
        return std::string();
    }
    std::error_code error;
    std::string found;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)) &&
        findPathIgnoringCase(path, prefixLength, found)) {
        return found;
    }
    return path;
}

// A file's bytes, as far as a save file goes: none when it cannot be read or is longer than a save file may
// be.
std::optional<std::vector<uint8_t>> readBytes(std::FILE* file) {
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0 &&
           bytes.size() <= savefile::kMaxFileBytes) {
        bytes.insert(bytes.end(), buffer, buffer + read);
    }
    if (std::ferror(file) != 0 || bytes.size() > savefile::kMaxFileBytes) {
        return std::nullopt;
    }
    return bytes;
}

// What tells one content of a file from every other: its length and a hash of its bytes (empty for none). A
// file's device, inode and time cannot: the inode of a file just replaced goes to the next file made, within
// one tick of the file system's coarse clock. Two files alike to the byte are one file to a merge.
std::string identityOf(const std::optional<std::vector<uint8_t>>& bytes) {
    if (!bytes.has_value()) {
        return std::string();
    }
    const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return std::to_string(bytes->size()) + ":" + std::to_string(std::hash<std::string_view>()(view));
}

// The file at path as it is now.
struct SOnDisk {
    // Its bytes: none when no regular file is there, or it cannot be read.
    std::optional<std::vector<uint8_t>> bytes;
    // Whether anything is there at all (a damaged file, no regular file).
    bool there = false;
    std::string identity;
};

SOnDisk lookAt(const std::string& path) {
    SOnDisk disk;
    EFileOpen outcome = EFileOpen::Missing;
    std::FILE* file = path.empty() ? nullptr : openRegularFile(path, &outcome);
    disk.there = outcome != EFileOpen::Missing;
    if (file != nullptr) {
        disk.bytes = readBytes(file);
        std::fclose(file);
    }
    disk.identity = identityOf(disk.bytes);
    return disk;
}

// The record in a file's bytes when they are a save file of the kind, as a load checks one (openSaveRecord),
// else null: the reader stands at its root and holds the payload.
std::unique_ptr<CSerializer> openRecord(const std::vector<uint8_t>& bytes, char kind) {
    SSaveContainer container;
    decodeSaveContainer(bytes.data(), bytes.size(), container);
    auto reader = std::make_unique<CSerializer>();
    return openSaveRecord(container, kind, *reader) == ESaveRefusal::None ? std::move(reader) : nullptr;
}

int64_t steadyNanoseconds(std::chrono::steady_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

}  // namespace

void CGlobalFileWriter::post(CSaveWriter& writer, SSnapshot snapshot) {
    bool queueGlobal = false;
    bool queueSystem = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        encoding = snapshot.encoding;
        capacities[0] = snapshot.globalCapacity;
        capacities[1] = snapshot.systemCapacity;
        globalFile.waiting.marks.push_back(std::move(snapshot.marks));
        globalFile.waiting.changes.push_back(std::move(snapshot.globals));
        systemFile.waiting.changes.push_back(std::move(snapshot.system));
        queueGlobal = !std::exchange(globalFile.waiting.queued, true);
        queueSystem = !std::exchange(systemFile.waiting.queued, true);
    }
    std::shared_ptr<CGlobalFileWriter> self = shared_from_this();
    if (queueGlobal) {
        writer.postTask(globalFile.name, [self]() { return self->write(self->globalFile); });
    }
    if (queueSystem) {
        writer.postTask(systemFile.name, [self]() { return self->write(self->systemFile); });
    }
}

void CGlobalFileWriter::setBase(char kind, TVariables base) {
    const int file = kind == savefile::kGlobal ? 0 : 1;
    imageBytes[file] = base.body != nullptr ? static_cast<size_t>(base.body->getSize()) : 0;
    std::lock_guard<std::mutex> lock(mutex);
    (file == 0 ? globalFile : systemFile).waiting.base = std::move(base);
}

void CGlobalFileWriter::beginEnd() {
    int64_t none = 0;
    endBegan.compare_exchange_strong(none, steadyNanoseconds(std::chrono::steady_clock::now()));
}

CGlobalFileWriter::SLeftOuts CGlobalFileWriter::takeLeftOuts() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(untoldLeftOuts, {});
}

std::vector<CGlobalFileWriter::SNote> CGlobalFileWriter::takeNotes() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(notes, {});
}

void CGlobalFileWriter::note(SNote added) {
    std::lock_guard<std::mutex> lock(mutex);
    notes.push_back(std::move(added));
}

bool CGlobalFileWriter::take(SFile& file) {
    SWaiting taken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::swap(taken.marks, file.waiting.marks);
        std::swap(taken.changes, file.waiting.changes);
        std::swap(taken.base, file.waiting.base);
    }
    if (taken.base.has_value()) {
        file.variables.setBase(*taken.base);
    }
    for (const SReadMarkChanges& change : taken.marks) {
        image.apply(change);
    }
    for (CVelmoraVariables::TChanges& change : taken.changes) {
        file.variables.take(std::move(change));
    }
    return taken.base.has_value() || !taken.marks.empty() || !taken.changes.empty();
}

bool CGlobalFileWriter::release(SFile& file) {
    std::lock_guard<std::mutex> lock(mutex);
    SWaiting& waiting = file.waiting;
    if (!waiting.marks.empty() || !waiting.changes.empty() || waiting.base.has_value()) {
        return false;
    }
    waiting.queued = false;
    return true;
}

bool CGlobalFileWriter::isDue(const SFile& file, const std::string& path) const {
    // The file is read only when this copy has nothing to write.
    if (file.variables.hasChanges() || !file.carried.empty() ||
        (file.kind == savefile::kGlobal && image.hasChanges())) {
        return true;
    }
    const std::string found = lookAt(path).identity;
    return found.empty() || found != file.written;
}

CSaveWriter::ETaskResult CGlobalFileWriter::write(SFile& file) {
    const std::string folder = CFileBases::get(EFileBase::Save);
    int fileEncoding = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        fileEncoding = encoding;
    }
    const std::string path = locate(file.name, fileEncoding);
    // A file with nothing to write takes no lock: one that neither this copy nor another changed since this
    // copy wrote it.
    take(file);
    while (!isDue(file, path)) {
        if (release(file)) {
            return CSaveWriter::ETaskResult::Done;
        }
        take(file);
    }
    std::error_code error;
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, error);
    }
    // Held until the file is replaced: another copy commits before or after, never in between.
    std::optional<CFolderLock> lock;
    lock.emplace(folder, kLockFiles);
    // How long another copy's lock was waited for before this write went on without it.
    std::optional<int64_t> gaveUpAfter;
    if (lock->getState() == CFolderLock::EState::Busy) {
        const auto now = std::chrono::steady_clock::now();
        // The wait is for one holder: one that took the lock file since is waited for afresh.
        if (!file.lockWaitSince.has_value() || lock->getHolder() != file.waitedHolder) {
            lockWaits += file.lockWaitSince.has_value() ? 0 : 1;
            file.lockWaitSince = now;
            file.waitedHolder = lock->getHolder();
        }
        // The end waits for a holder a few seconds from when it began, or from when that holder took the lock
        // file (it ran then: it is one of the copies that take turns, not the one given up on).
        auto deadline = *file.lockWaitSince + kLockWait;
        if (const int64_t end = endBegan.load(); end != 0) {
            const auto ending = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(end));
            deadline = std::min(deadline, std::max(*file.lockWaitSince, ending) + kEndLockWait);
        }
        if (now < deadline) {
            // Asked again later; the writes of other files go on meanwhile.
            return CSaveWriter::ETaskResult::Later;
        }
        gaveUpAfter =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - *file.lockWaitSince).count();
        // A lock file is broken and taken in its holder's place, so that the copies that run take turns
        // again; the folder's own lock cannot be, and is gone without.
        if (const std::optional<std::string> holder = lock->getHolder(); holder.has_value()) {
            lock.emplace(folder, kLockFiles, holder);
            if (lock->getState() == CFolderLock::EState::Busy && lock->getHolder() != holder) {
                file.lockWaitSince = now;
                file.waitedHolder = lock->getHolder();
                return CSaveWriter::ETaskResult::Later;
            }
            // Let go of in between: taken as it comes.
            if (lock->isHeld() && !lock->tookFromHolder()) {
                gaveUpAfter.reset();
            }
        }
    } else if (lock->getState() == CFolderLock::EState::Unavailable && !toldUnavailable) {
        toldUnavailable = true;
        note({SNote::EKind::LockUnavailable, file.name, lock->getError()});
    }
    file.lockWaitSince.reset();
    file.waitedHolder.reset();
    // What came while the lock was waited for goes too; a snapshot that comes from now on queues another
    // write of the file.
    do {
        take(file);
    } while (!release(file));
    // A lock taken from a holder that may still run guards nothing against it: the write goes as without one.
    if (commit(file, path, lock->isHeld() && !lock->tookFromHolder() ? &*lock : nullptr)) {
        return CSaveWriter::ETaskResult::Failed;
    }
    // Said once the file is written: a write that failed says so instead.
    if (gaveUpAfter.has_value()) {
        note({SNote::EKind::LockGivenUp, file.name, *gaveUpAfter});
    }
    // What the commit took in past its bound is written once the other files' writes had their turn, the
    // end's write too (it waits for this), unless a snapshot has queued the next write meanwhile.
    const bool owes = file.variables.hasChanges() || !file.carried.empty() ||
                      (file.kind == savefile::kGlobal && image.hasChanges());
    std::lock_guard<std::mutex> guard(mutex);
    return owes && !std::exchange(file.waiting.queued, true) ? CSaveWriter::ETaskResult::Later
                                                             : CSaveWriter::ETaskResult::Done;
}

std::unique_ptr<CSerializer> CGlobalFileWriter::readDisk(const SFile& file, const std::vector<uint8_t>& bytes,
                                                         std::vector<CGlobalVariables::TEntry>& entries,
                                                         SLeftOut& marksLeftOut, SMarksCut& marksCut,
                                                         CVelmoraVariables::SCut& variablesLeftOut) {
    std::unique_ptr<CSerializer> record = openRecord(bytes, file.kind);
    if (record == nullptr || readRecord(file, *record, entries, marksLeftOut, marksCut, variablesLeftOut)) {
        return nullptr;
    }
    return record;
}

bool CGlobalFileWriter::readRecord(const SFile& file, CSerializer& disk,
                                   std::vector<CGlobalVariables::TEntry>& entries, SLeftOut& marksLeftOut,
                                   SMarksCut& marksCut, CVelmoraVariables::SCut& variablesLeftOut) {
    std::vector<std::pair<std::string, std::vector<int32_t>>> marks;
    if (file.kind == savefile::kGlobal) {
        // A list of marks that breaks off keeps the scripts before the break, as at the start.
        const CReadMarkImage::SListRead list = CReadMarkImage::readMarkList(
            disk, 1, file.tag, [&marks](const std::string& name, const std::vector<int32_t>& indexes) {
                marks.emplace_back(name, indexes);
            });
        marksLeftOut = list.leftOut;
        marksCut = {list.cutShort, list.readBeforeCut};
    }
    // A record that does not read gives nothing: this copy's own view stands for it.
    if (disk.hasFailed()) {
        marksLeftOut = SLeftOut();
        marksCut = SMarksCut();
        return true;
    }
    // A list that breaks off gives what it holds before the break, as it gave the start.
    CGlobalVariables::readEntries(disk, file.tag, entries, variablesLeftOut);
    for (const auto& [name, indexes] : marks) {
        for (int32_t index : indexes) {
            image.add(name, index);
        }
    }
    return false;
}

bool CGlobalFileWriter::readDisplaced(const SFile& file, CSerializer& record,
                                      std::vector<CGlobalVariables::TEntry>& entries) {
    SLeftOut marksLeftOut;
    SMarksCut marksCut;
    CVelmoraVariables::SCut variablesLeftOut;
    return readRecord(file, record, entries, marksLeftOut, marksCut, variablesLeftOut);
}

bool CGlobalFileWriter::commit(SFile& file, const std::string& path, const CFolderLock* lock) {
    // Under the lock until the replace, unless another copy broke it meanwhile (it gave up waiting for this
    // one): then as without it.
    bool locked = lock != nullptr;
    const bool global = file.kind == savefile::kGlobal;
    int fileEncoding = 0;
    uint32_t capacity = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        fileEncoding = encoding;
        capacity = capacities[global ? 0 : 1];
    }
    SLeftOut marksLeftOut;
    SMarksCut marksCut;
    CVelmoraVariables::SCut variablesLeftOut;
    bool failed = true;
    bool damaged = false;
    std::string written;
    // What this copy's file on the disk holds, while it is still there: what it wrote last, or what this
    // commit's last replace put there.
    CGlobalVariables::SList placed = file.variables.getImage();
    bool placedNow = false;
    // What other copies changed in files that this copy's replaces took the place of: written under this
    // copy's changes over whatever file is the newest, until a replace of this copy holds them.
    CGlobalVariables::TCarried carried = std::move(file.carried);
    file.carried.clear();
    for (int merge = 1;; ++merge) {
        // The file as another copy may have left it. One whose bytes are those this copy wrote last is what
        // this copy believes it holds: it is not decoded again.
        const SOnDisk onDisk = lookAt(path);
        const std::string& found = onDisk.identity;
        const bool unchanged = !found.empty() && found == file.written;
        marksLeftOut = SLeftOut();
        marksCut = SMarksCut();
        variablesLeftOut = CVelmoraVariables::SCut();
        // Another copy's file: the entries lie in the payload read.
        std::vector<CGlobalVariables::TEntry> read;
        std::unique_ptr<CSerializer> disk;
        if (!unchanged && onDisk.bytes.has_value()) {
            disk = readDisk(file, *onDisk.bytes, read, marksLeftOut, marksCut, variablesLeftOut);
        }
        const bool foreign = disk != nullptr;
        // Something there that is no save file of the kind.
        damaged = !unchanged && onDisk.there && !foreign;
        // What the file at found holds as far as this copy knows: another copy's as read, else this copy's
        // own (also for one that cannot be read).
        std::vector<CGlobalVariables::TEntry> own;
        if (!foreign) {
            file.variables.read(placed, own);
        }
        const std::vector<CGlobalVariables::TEntry>& atFound = foreign ? read : own;
        const CGlobalVariables::SList variables =
            file.variables.merge(atFound, foreign, carried, variablesLeftOut, locked);

        // In one chunk, which the container takes as it is.
        const size_t variableBytes =
            variables.entries != nullptr ? static_cast<size_t>(variables.entries->getSize()) : 0;
        const size_t needed = variableBytes + (global ? image.getBytes() : 0) + 1024;
        CSerializer payload(
            chunkSize(static_cast<uint32_t>(std::clamp<size_t>(needed, capacity, UINT32_MAX))));
        if (global) {
            // The marks take what the variables leave of a save file's payload (and room for the record's
            // index).
            const size_t markBytes =
                savefile::kMaxPayloadBytes - std::min(savefile::kMaxPayloadBytes, variableBytes + 1024);
            marksLeftOut.add(image.write(payload, markBytes));
        }
        writeVariables(payload, variables, file.tag);
        const std::shared_ptr<CMemory> bytes = payload.finish();
        if (bytes == nullptr) {
            break;
        }
        (global ? lastGlobalBytes : lastSystemBytes) = static_cast<uint32_t>(bytes->getSize());
        // Right before the replace, the file on the disk should still be the one merged: another copy may
        // have replaced it meanwhile (one that gave up waiting for this one's lock, or this one for its), and
        // the merge is then made again over that one. The look and the replace are two steps, though: the
        // replace takes the file in its place and tells which it was, and what one that another copy put
        // there in between changed goes into another merge. A file that others keep replacing is written all
        // the same in the end.
        bool replacedMeanwhile = false;
        bool mergeAgain = false;
        // What the file this replace took the place of changed, when another copy put it there after the
        // look.
        CGlobalVariables::TCarried took;
        const auto lookBefore = [&](const std::string& temporary) {
            // A lock that another copy broke is no lock: merged again as without it, once.
            if (locked && !lock->isStillHeld()) {
                locked = false;
                replacedMeanwhile = true;
                return true;
            }
            if (merge < kMaxMerges && lookAt(path).identity != found) {
                replacedMeanwhile = true;
                return true;
            }
            // What the file will be known by: its content, which the rename keeps.
            written = lookAt(temporary).identity;
            return false;
        };
        const auto replaced = [&](CAtomicFile::EReplaced how, std::FILE* old) {
            if (how == CAtomicFile::EReplaced::Nothing) {
                return;
            }
            if (how == CAtomicFile::EReplaced::Unknown) {
                // Renamed over it where the system cannot tell what it was: only a replace that came after
                // this one can be seen.
                mergeAgain = merge < kMaxReplaces && lookAt(path).identity != written;
                return;
            }
            const std::optional<std::vector<uint8_t>> oldBytes = readBytes(old);
            if (identityOf(oldBytes) == found) {
                return;
            }
            // Past the looks, what a replace took the place of is still merged: the copy that wrote it may
            // have handed its changes over to it for good (it held the lock, or it ends). Past the bound of
            // replaces, the next write merges it.
            std::unique_ptr<CSerializer> their =
                oldBytes.has_value() ? openRecord(*oldBytes, file.kind) : nullptr;
            std::vector<CGlobalVariables::TEntry> theirs;
            if (their != nullptr && !readDisplaced(file, *their, theirs)) {
                file.variables.carry(atFound, theirs, took);
                mergeAgain = merge < kMaxReplaces;
            }
        };
        failed = CSaveWriter::writeContainer(file.kind, *bytes, file.name, fileEncoding, EFileBase::Save,
                                             lookBefore, replaced);
        if (replacedMeanwhile) {
            continue;
        }
        if (failed) {
            break;
        }
        // This copy's file holds what it carried: only what the replace took the place of is still to write.
        placed = variables;
        placedNow = true;
        file.written = written;
        carried = std::move(took);
        if (!mergeAgain) {
            break;
        }
    }
    file.carried = std::move(carried);
    ++(global ? globalWrites : systemWrites);
    // Said only of a file that this copy's file did replace.
    if (damaged && !failed) {
        note({SNote::EKind::DamagedFile, file.name, 0});
    }
    if (placedNow) {
        if (global) {
            image.written();
        }
        // Under the lock nobody wrote between the look and the replace: what it carried is settled.
        file.variables.written(std::move(placed), locked);
    }
    imageBytes[global ? 0 : 1] = file.variables.getImageBytes();
    std::lock_guard<std::mutex> guard(mutex);
    if (global && marksCut != lastLeftOuts.marksCut) {
        if (marksCut.cutShort) {
            untoldLeftOuts.marksCut = marksCut;
        }
        lastLeftOuts.marksCut = marksCut;
    }
    if (global && marksLeftOut != lastLeftOuts.marks) {
        if (marksLeftOut.count != 0) {
            untoldLeftOuts.marks = marksLeftOut;
        }
        lastLeftOuts.marks = std::move(marksLeftOut);
    }
    if (CVelmoraVariables::SCut& last = lastLeftOuts.variables[global ? 0 : 1]; variablesLeftOut != last) {
        if (variablesLeftOut.any() || variablesLeftOut.cutShort) {
            untoldLeftOuts.variables[global ? 0 : 1] = variablesLeftOut;
        }
        last = std::move(variablesLeftOut);
    }
    return failed;
}

}  // namespace velmora
