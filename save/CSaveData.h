#pragma once

#include <map>
#include <string>
#include <vector>

#include "script/CScriptBlock.h"

namespace velmora {

class CSerializer;
class CVelmora;

// The save manager and the keeper of the replay histories. Save files are not built yet: nothing is
// written and every load reports failure.
class CSaveData {
public:
    explicit CSaveData(CVelmora* engine) : engine(engine) {}
    virtual ~CSaveData() = default;

    void save(bool full, bool forceGlobals, const std::string& fileName);
    // True when the file cannot be read or is not a valid save.
    bool load(const std::string& fileName, bool saveGlobalsFirst);
    void writeSlotRecord(CSerializer& serializer, bool full);
    void readSlotRecord(CSerializer& serializer);
    // Boot empties the replay histories.
    void clearHistories();

    // The music record: whether looping music plays, and the block that started it.
    bool bgmPlaying = false;
    CScriptBlock bgmBlock;
    // The block of each effect channel's last looping sound (an empty block after one played once).
    std::map<std::string, CScriptBlock> soundEffectBlocks;
    // The recorded text blocks of each message layer.
    std::map<std::string, std::vector<CScriptBlock>> textHistory;

private:
    // The engine the service works for; its own subsystem puts it to use.
    [[maybe_unused]] CVelmora* engine;
};

}  // namespace velmora
