#include "save/CGlobalFileWriter.h"

#include <algorithm>
#include <climits>

#include "foundation/CMemory.h"
#include "foundation/CSerializer.h"
#include "save/CSaveData.h"
#include "save/CSaveWriter.h"
#include "save/SaveContainer.h"

namespace velmora {

namespace {

const char kGlobalFile[] = "saveg.dat";
const char kSystemFile[] = "system.dat";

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

}  // namespace

void CGlobalFileWriter::post(CSaveWriter& writer, SSnapshot snapshot) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        waitingMarks.push_back(std::move(snapshot.marks));
        waiting = std::move(snapshot);
        if (queued) {
            return;
        }
        queued = true;
    }
    std::shared_ptr<CGlobalFileWriter> self = shared_from_this();
    writer.postTask(kGlobalFile, [self]() { return self->writeGlobal(); });
    writer.postTask(kSystemFile, [self]() { return self->writeSystem(); });
}

bool CGlobalFileWriter::writeGlobal() {
    std::vector<SReadMarkChanges> marks;
    {
        std::lock_guard<std::mutex> lock(mutex);
        marks.swap(waitingMarks);
        taken = std::move(waiting);
        waiting = SSnapshot();
        queued = false;
    }
    for (const SReadMarkChanges& changes : marks) {
        image.apply(changes);
    }
    CSerializer payload(chunkSize(taken.globalCapacity));
    // The marks take what the variables leave of a save file's payload (and room for the record's index).
    const size_t variableBytes = taken.globals.body != nullptr ? static_cast<size_t>(taken.globals.body->getSize()) : 0;
    const size_t markBytes = savefile::kMaxPayloadBytes - std::min(savefile::kMaxPayloadBytes, variableBytes + 1024);
    SLeftOut leftOut = image.write(payload, markBytes);
    {
        std::lock_guard<std::mutex> lock(mutex);
        marksLeftOut = std::move(leftOut);
    }
    writeVariables(payload, taken.globals, 2);
    taken.globals = TVariables();
    const std::shared_ptr<CMemory> bytes = payload.finish();
    ++globalWrites;
    if (bytes == nullptr) {
        return true;
    }
    lastGlobalBytes = static_cast<uint32_t>(bytes->getSize());
    return CSaveWriter::writeContainer(savefile::kGlobal, *bytes, kGlobalFile, taken.encoding,
                                       EFileBase::Save);
}

SLeftOut CGlobalFileWriter::getMarksLeftOut() const {
    std::lock_guard<std::mutex> lock(mutex);
    return marksLeftOut;
}

bool CGlobalFileWriter::writeSystem() {
    CSerializer payload(chunkSize(taken.systemCapacity));
    writeVariables(payload, taken.system, 1);
    taken.system = TVariables();
    const std::shared_ptr<CMemory> bytes = payload.finish();
    ++systemWrites;
    if (bytes == nullptr) {
        return true;
    }
    lastSystemBytes = static_cast<uint32_t>(bytes->getSize());
    return CSaveWriter::writeContainer(savefile::kSystem, *bytes, kSystemFile, taken.encoding,
                                       EFileBase::Save);
}

}  // namespace velmora
