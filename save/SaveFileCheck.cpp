#include "save/SaveFileCheck.h"

#include <utility>

#include "foundation/CSerializer.h"

namespace velmora {

ESaveRefusal openSaveRecord(SSaveContainer& container, char kind, CSerializer& reader) {
    if (container.refusal != ESaveRefusal::None) {
        return container.refusal;
    }
    // A slot load reads only a slot: a global file read as one would replace the read marks.
    if (kind != 0 && container.kind != kind) {
        return ESaveRefusal::WrongKind;
    }
    reader.beginRead(container.readMode, std::move(container.payload));
    // A payload whose object index does not read is refused before anything is read from it: reading it
    // would reset the game for a record that holds nothing. So is a slot record without a single field of one
    // (a payload of another layout than its version's reads so).
    if (reader.hasFailed()) {
        return ESaveRefusal::BrokenIndex;
    }
    if (container.kind == savefile::kSlot && !holdsSlotRecordFields(reader)) {
        return ESaveRefusal::NoSlotFields;
    }
    return ESaveRefusal::None;
}

ESaveRefusal checkSaveFile(const uint8_t* data, size_t size, char kind, SSlotRecord* slot) {
    SSaveContainer container;
    decodeSaveContainer(data, size, container);
    CSerializer reader;
    const ESaveRefusal refusal = openSaveRecord(container, kind, reader);
    if (refusal == ESaveRefusal::None && slot != nullptr && container.kind == savefile::kSlot) {
        slot->payload = reader.getStream()->getAttached();
        slot->readMode = reader.getReadMode();
    }
    return refusal;
}

const char* describeSaveRefusal(ESaveRefusal refusal) {
    switch (refusal) {
        case ESaveRefusal::TooShort:
            return "ファイルが短すぎます";
        case ESaveRefusal::NotSaveData:
            return "セーブデータではありません";
        case ESaveRefusal::UnknownVersion:
            return "対応していないバージョンです";
        case ESaveRefusal::BadSize:
            return "データの大きさが不正です";
        case ESaveRefusal::BrokenCompression:
            return "圧縮データが壊れています";
        case ESaveRefusal::WrongKind:
            return "種類の違うセーブデータです";
        case ESaveRefusal::BrokenIndex:
            return "データの索引が壊れています";
        case ESaveRefusal::NoSlotFields:
            return "スロットのデータがありません";
        case ESaveRefusal::None:
            break;
    }
    return "";
}

}  // namespace velmora
