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

// What tells the file at path now from the file there at another time: empty when there is none.
std::string identityOf(const std::string& path) {
    std::string identity;
    int64_t changed = 0;
    return !path.empty() && identifyPath(path, identity, changed) ? identity + "@" + std::to_string(changed)
                                                                  : std::string();
}

// The record of an open file when it is a save file of the kind, as a load checks one (openSaveRecord), else
// null: the reader stands at its root and holds the payload.
std::unique_ptr<CSerializer> openRecord(std::FILE* file, char kind) {
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0 &&
           bytes.size() <= savefile::kMaxFileBytes) {
        bytes.insert(bytes.end(), buffer, buffer + read);
    }
    if (std::ferror(file) != 0 || bytes.size() > savefile::kMaxFileBytes) {
        return nullptr;
    }
    SSaveContainer container;
    decodeSaveContainer(bytes.data(), bytes.size(), container);
    auto reader = std::make_unique<CSerializer>();
    return openSaveRecord(container, kind, *reader) == ESaveRefusal::None ? std::move(reader) : nullptr;
}

// The record of the save file at path when it is one of the kind, else null; there tells whether anything
// was there to read (a damaged file, another kind's, no regular file).
std::unique_ptr<CSerializer> openRecord(const std::string& path, char kind, bool& there) {
    EFileOpen outcome = EFileOpen::Missing;
    std::FILE* file = path.empty() ? nullptr : openRegularFile(path, &outcome);
    there = outcome != EFileOpen::Missing;
    if (file == nullptr) {
        return nullptr;
    }
    std::unique_ptr<CSerializer> record = openRecord(file, kind);
    std::fclose(file);
    return record;
}

// What tells an open file from the file at another time, as identityOf does.
std::string identityOf(std::FILE* file) {
    std::string identity;
    int64_t changed = 0;
    return identifyOpenFile(file, identity, changed) ? identity + "@" + std::to_string(changed)
                                                     : std::string();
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

void CGlobalFileWriter::setLockFolder(std::string folder) {
    std::lock_guard<std::mutex> lock(mutex);
    lockFolder = std::move(folder);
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
    const std::string found = identityOf(path);
    const bool unchanged = !found.empty() && found == file.written;
    return !unchanged || file.variables.hasChanges() || !file.carried.empty() ||
           (file.kind == savefile::kGlobal && image.hasChanges());
}

CSaveWriter::ETaskResult CGlobalFileWriter::write(SFile& file) {
    std::string folder;
    int fileEncoding = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        folder = lockFolder.empty() ? CFileBases::get(EFileBase::Save) : lockFolder;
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
    const CFolderLock lock(folder, {kOlderBuildLock});
    // How long another copy's lock was waited for before this write went on without it.
    std::optional<int64_t> gaveUpAfter;
    if (lock.getState() == CFolderLock::EState::Busy) {
        const auto now = std::chrono::steady_clock::now();
        if (!file.lockWaitSince.has_value()) {
            file.lockWaitSince = now;
            ++lockWaits;
        }
        auto deadline = *file.lockWaitSince + kLockWait;
        if (const int64_t end = endBegan.load(); end != 0) {
            deadline =
                std::min(deadline,
                         std::chrono::steady_clock::time_point(std::chrono::nanoseconds(end)) + kEndLockWait);
        }
        if (now < deadline) {
            // Asked again later; the writes of other files go on meanwhile.
            return CSaveWriter::ETaskResult::Later;
        }
        gaveUpAfter =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - *file.lockWaitSince).count();
    } else if (lock.getState() == CFolderLock::EState::Unavailable && !toldUnavailable) {
        toldUnavailable = true;
        note({SNote::EKind::LockUnavailable, file.name, lock.getError()});
    }
    file.lockWaitSince.reset();
    // What came while the lock was waited for goes too; a snapshot that comes from now on queues another
    // write of the file.
    do {
        take(file);
    } while (!release(file));
    if (commit(file, path, lock.isHeld())) {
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

std::unique_ptr<CSerializer> CGlobalFileWriter::readDisk(const SFile& file, const std::string& path,
                                                         std::vector<CGlobalVariables::TEntry>& entries,
                                                         SLeftOut& marksLeftOut, SMarksCut& marksCut,
                                                         CVelmoraVariables::SCut& variablesLeftOut,
                                                         bool& damaged) {
    std::unique_ptr<CSerializer> record = openRecord(path, file.kind, damaged);
    if (record == nullptr || readRecord(file, *record, entries, marksLeftOut, marksCut, variablesLeftOut)) {
        return nullptr;
    }
    damaged = false;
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

bool CGlobalFileWriter::commit(SFile& file, const std::string& path, bool locked) {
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
        // The file as another copy may have left it. One this copy wrote last and no one replaced since is
        // what this copy believes it holds: it is not read again.
        const std::string found = identityOf(path);
        const bool unchanged = !found.empty() && found == file.written;
        marksLeftOut = SLeftOut();
        marksCut = SMarksCut();
        variablesLeftOut = CVelmoraVariables::SCut();
        damaged = false;
        // Another copy's file: the entries lie in the payload read.
        std::vector<CGlobalVariables::TEntry> read;
        std::unique_ptr<CSerializer> disk;
        if (!unchanged) {
            disk = readDisk(file, path, read, marksLeftOut, marksCut, variablesLeftOut, damaged);
        }
        const bool foreign = disk != nullptr;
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
            if (merge < kMaxMerges && identityOf(path) != found) {
                replacedMeanwhile = true;
                return true;
            }
            // What the file will be known by: the temporary file keeps its identity when renamed, and a file
            // put there by anyone after this write is another.
            written = identityOf(temporary);
            return false;
        };
        const auto replaced = [&](CAtomicFile::EReplaced how, std::FILE* old) {
            if (how == CAtomicFile::EReplaced::Nothing) {
                return;
            }
            if (how == CAtomicFile::EReplaced::Unknown) {
                // Renamed over it where the system cannot tell what it was: only a replace that came after
                // this one can be seen.
                mergeAgain = merge < kMaxReplaces && identityOf(path) != written;
                return;
            }
            if (identityOf(old) == found) {
                return;
            }
            // Past the looks, what a replace took the place of is still merged: the copy that wrote it may
            // have handed its changes over to it for good (it held the lock, or it ends). Past the bound of
            // replaces, the next write merges it.
            std::unique_ptr<CSerializer> their = openRecord(old, file.kind);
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
