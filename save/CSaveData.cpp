#include "save/CSaveData.h"

namespace velmora {

void CSaveData::save(bool, bool, const std::string&) {}

bool CSaveData::load(const std::string&, bool) { return true; }

void CSaveData::writeSlotRecord(CSerializer&, bool) {}

void CSaveData::readSlotRecord(CSerializer&) {}

void CSaveData::clearHistories() {
    bgmPlaying = false;
    bgmBlock = CScriptBlock();
    soundEffectBlocks.clear();
    textHistory.clear();
}

}  // namespace velmora
