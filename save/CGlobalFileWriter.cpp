#include "save/CGlobalFileWriter.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "foundation/CMemory.h"
#include "foundation/CSerializer.h"
#include "foundation/FilePaths.h"
#include "platform/FileLock.h"
#include "platform/RegularFile.h"
#include "save/CSaveData.h"
#include "save/CSaveWriter.h"
#include "save/RecordForms.h"
#include "save/SaveContainer.h"

namespace velmora {

namespace {

int32_t chunkSize(uint32_t capacity) {
    return static_cast<int32_t>(std::min<uint32_t>(capacity, INT32_MAX));
}

// The map of variables under tag: its count, and its entries as they were encoded.
void writeVariables(CSerializer& payload, const CGlobalFileWriter::TVariables& variables, int tag) {
    payload.writeInt32(variables.count, tag);
    if (variables.body != nullptr) {
        payload.getStream()->writeBytes(variables.body->getData(),
                                        static_cast<size_t>(variables.body->getSize()));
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

// The payload of the save file at path when it is one of the kind, else null.
std::shared_ptr<CMemory> readPayload(const std::string& path, char kind, int& readMode) {
    std::FILE* file = path.empty() ? nullptr : openRegularFile(path);
    if (file == nullptr) {
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0 &&
           bytes.size() <= savefile::kMaxFileBytes) {
        bytes.insert(bytes.end(), buffer, buffer + read);
    }
    const bool failed = std::ferror(file) != 0 || bytes.size() > savefile::kMaxFileBytes;
    std::fclose(file);
    SSaveContainer container;
    if (failed || decodeSaveContainer(bytes.data(), bytes.size(), container) || container.kind != kind) {
        return nullptr;
    }
    readMode = container.readMode;
    return container.payload;
}

}  // namespace

void CGlobalFileWriter::post(CSaveWriter& writer, SSnapshot snapshot) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        waitingMarks.push_back(std::move(snapshot.marks));
        waitingGlobals.push_back(std::move(snapshot.globals));
        waitingSystem.push_back(std::move(snapshot.system));
        waiting = std::move(snapshot);
        if (queued) {
            return;
        }
        queued = true;
    }
    std::shared_ptr<CGlobalFileWriter> self = shared_from_this();
    writer.postTask(globalFile.name, [self]() { return self->writeGlobal(); });
    writer.postTask(systemFile.name, [self]() { return self->writeSystem(); });
}

void CGlobalFileWriter::setBase(char kind, std::shared_ptr<CMemory> payload, int readMode) {
    std::lock_guard<std::mutex> lock(mutex);
    waitingBases[kind == savefile::kGlobal ? 0 : 1] = {std::move(payload), readMode};
}

CGlobalFileWriter::SLeftOuts CGlobalFileWriter::getLeftOuts() const {
    std::lock_guard<std::mutex> lock(mutex);
    return leftOuts;
}

bool CGlobalFileWriter::writeGlobal() {
    std::vector<SReadMarkChanges> marks;
    std::vector<CVelmoraVariables::TChanges> changes[2];
    std::pair<std::shared_ptr<CMemory>, int> bases[2];
    {
        std::lock_guard<std::mutex> lock(mutex);
        marks.swap(waitingMarks);
        changes[0].swap(waitingGlobals);
        changes[1].swap(waitingSystem);
        std::swap(bases, waitingBases);
        taken = std::move(waiting);
        waiting = SSnapshot();
        queued = false;
    }
    for (const SReadMarkChanges& change : marks) {
        image.apply(change);
    }
    for (int file = 0; file < 2; ++file) {
        CGlobalVariables& variables = (file == 0 ? globalFile : systemFile).variables;
        if (bases[file].first != nullptr) {
            variables.setBase(std::move(bases[file].first), bases[file].second);
        }
        for (CVelmoraVariables::TChanges& change : changes[file]) {
            variables.take(std::move(change));
        }
    }
    return commit(globalFile, taken.globalCapacity);
}

bool CGlobalFileWriter::writeSystem() {
    return commit(systemFile, taken.systemCapacity);
}

std::shared_ptr<CMemory> CGlobalFileWriter::readDisk(const SFile& file, const std::string& path,
                                                     std::vector<CGlobalVariables::TEntry>& entries,
                                                     SLeftOut& marksLeftOut,
                                                     CVelmoraVariables::SCut& variablesLeftOut) {
    int readMode = 0;
    std::shared_ptr<CMemory> payload = readPayload(path, file.kind, readMode);
    if (payload == nullptr) {
        return nullptr;
    }
    CSerializer disk;
    disk.beginRead(readMode, payload);
    std::vector<std::pair<std::string, std::vector<int32_t>>> marks;
    const int64_t files = file.kind == savefile::kGlobal ? recordform::readEntryCount(disk, 1, 8) : -1;
    if (files >= 0) {
        marksLeftOut = CReadMarkImage::readMarkList(
            disk, files, [&marks](const std::string& name, const std::vector<int32_t>& indexes) {
                marks.emplace_back(name, indexes);
            });
    }
    // A damaged file gives nothing: this copy's own view stands for it.
    if (disk.hasFailed() || !CGlobalVariables::readEntries(disk, file.tag, entries, variablesLeftOut)) {
        entries.clear();
        marksLeftOut = SLeftOut();
        variablesLeftOut = CVelmoraVariables::SCut();
        return nullptr;
    }
    for (const auto& [name, indexes] : marks) {
        for (int32_t index : indexes) {
            image.add(name, index);
        }
    }
    return payload;
}

bool CGlobalFileWriter::commit(SFile& file, uint32_t capacity) {
    const bool global = file.kind == savefile::kGlobal;
    const std::string path = locate(file.name, taken.encoding);
    const std::string lockPath = locate(kLockFile, taken.encoding);
    std::error_code error;
    if (!lockPath.empty()) {
        std::filesystem::create_directories(std::filesystem::path(lockPath).parent_path(), error);
    }
    // Held until the file is replaced: another copy commits before or after, never in between.
    const CFileLock lock(lockPath, kLockMilliseconds, [this]() { ++lockWaits; });

    // The file as another copy may have left it. One this copy wrote last and no one replaced since is what
    // this copy believes it holds: it is not read again, and without changes not written again either.
    const std::string found = identityOf(path);
    const bool unchanged = !found.empty() && found == file.written;
    if (unchanged && !file.variables.hasChanges() && !(global && image.hasChanges())) {
        return false;
    }
    SLeftOut marksLeftOut;
    CVelmoraVariables::SCut variablesLeftOut;
    std::vector<CGlobalVariables::TEntry> entries;
    // The entries lie in the payload read.
    const std::shared_ptr<CMemory> disk =
        unchanged ? nullptr : readDisk(file, path, entries, marksLeftOut, variablesLeftOut);
    TVariables variables =
        file.variables.merge(disk != nullptr ? &entries : nullptr, file.tag, variablesLeftOut);

    // In one chunk, which the container takes as it is.
    const size_t variableBytes =
        variables.body != nullptr ? static_cast<size_t>(variables.body->getSize()) : 0;
    const size_t needed = variableBytes + (global ? image.getBytes() : 0) + 1024;
    CSerializer payload(chunkSize(static_cast<uint32_t>(std::clamp<size_t>(needed, capacity, UINT32_MAX))));
    if (global) {
        // The marks take what the variables leave of a save file's payload (and room for the record's index).
        const size_t markBytes =
            savefile::kMaxPayloadBytes - std::min(savefile::kMaxPayloadBytes, variableBytes + 1024);
        marksLeftOut.add(image.write(payload, markBytes));
    }
    writeVariables(payload, variables, file.tag);
    const std::shared_ptr<CMemory> bytes = payload.finish();
    const bool failed = bytes == nullptr || CSaveWriter::writeContainer(file.kind, *bytes, file.name,
                                                                        taken.encoding, EFileBase::Save);
    if (bytes != nullptr) {
        (global ? lastGlobalBytes : lastSystemBytes) = static_cast<uint32_t>(bytes->getSize());
    }
    ++(global ? globalWrites : systemWrites);
    if (global && !failed) {
        image.written();
    }
    file.variables.written(failed, std::move(variables));
    file.written = failed ? std::string() : identityOf(locate(file.name, taken.encoding));
    std::lock_guard<std::mutex> guard(mutex);
    if (global) {
        leftOuts.marks = std::move(marksLeftOut);
    }
    leftOuts.variables[global ? 0 : 1] = std::move(variablesLeftOut);
    return failed;
}

}  // namespace velmora
