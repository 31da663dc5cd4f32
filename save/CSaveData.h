#pragma once

#include <any>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/ISerializerExtension.h"
#include "script/CScriptBlock.h"
#include "text/CFontProperty.h"

namespace velmora {

class CSerializer;
class CVelmora;

// The save manager: writes and reads the slot files ("autosave.dat" and any name the "save" tag gives),
// "saveg.dat" (read marks and "g." variables) and "system.dat" ("s." variables) in the "BOW" container,
// restores a slot by replaying the tags that built its scene, and keeps the replay histories that tag
// handlers fill. Every file is written beside the old one and renamed over it, so a failed write leaves
// the old file as it was.
//
// A save file is outside input: it can name only the tags that record themselves for replay, and event
// targets in it may only name handler tags that the game's own scripts use; everything else it holds is
// dropped with a logged message before anything of it runs.
class CSaveData {
public:
    // The serializer extension that writes and reads text tween records.
    class CTweenInfoSerializer : public ISerializerExtension {
    public:
        bool saveValue(CSerializer& serializer, const std::any& value) override;
        bool loadValue(CSerializer& serializer, const std::any& value) override;
    };

    explicit CSaveData(CVelmora* engine);
    virtual ~CSaveData();

    CSaveData(const CSaveData&) = delete;
    CSaveData& operator=(const CSaveData&) = delete;

    // A slot file when fileName is not empty (with the backlog when full), then the global and system files
    // when forced or a "g." variable changed.
    void save(bool full, bool forceGlobals, const std::string& fileName);
    // True when the file cannot be read or is not a valid save; the engine is then as it was.
    bool load(const std::string& fileName, bool saveGlobalsFirst);
    // The part of load after the file is read: the bytes of a save file named fileName.
    bool loadBytes(const uint8_t* data, size_t size, const std::string& fileName);
    // Finishes the payload and writes it in the container as fileName of the save folder; the hint grows to
    // cover the payload. True when the file could not be written (the old one then stays).
    bool writeFile(CSerializer& payload, char kind, uint32_t& capacityHint, const std::string& fileName);

    // The slot record: the engine's whole restorable state.
    void writeSlotRecord(CSerializer& serializer, bool full);
    // Resets the engine and rebuilds the saved game from a slot record.
    void readSlotRecord(CSerializer& serializer);

    // The payloads of "saveg.dat" and "system.dat".
    void writeGlobalRecord(CSerializer& serializer);
    void readGlobalRecord(CSerializer& serializer);
    void writeSystemRecord(CSerializer& serializer);
    void readSystemRecord(CSerializer& serializer);

    // Every boot empties the replay histories.
    void clearHistories();
    // Records a block in the layer history of its "id": merged into the newest entry of the same tag whose
    // values of every match key equal the block's, else appended when appendIfNew.
    void recordTag(const CScriptBlock& block, const std::set<std::string>& matchKeys, bool appendIfNew);
    void recordTag(const CScriptBlock& block) { recordTag(block, {}, true); }
    // Removes the newest entry of the tag in id's history whose values include every pair of params; with
    // all, every such entry.
    void forgetTag(const std::string& id, const std::string& tagName,
                   const std::map<std::string, std::string>& params, bool all);

    // Keeps one save file in step with its copy on a save server; error is empty on success.
    void syncWithServer(std::string& error, const std::string& file, const std::string& server,
                        const std::string& appname, const std::string& id, const std::string& pass);

    // The tags the game's scripts use as event handlers ("handler" parameters), learnt from every script the
    // engine loads and every block it runs outside a replay. A save may name no other handler.
    void noteHandlers(const std::vector<CScriptBlock>& blocks);
    void noteHandler(const std::string& name);
    bool isKnownHandler(const std::string& name) const { return handlerTags.count(name) != 0; }

    // ---- Replay histories: tag handlers edit them directly ----
    // Per message layer, the text tags of its current page.
    std::map<std::string, std::vector<CScriptBlock>> textHistory;
    // Per message layer, its font stack when the page started.
    std::map<std::string, std::deque<CFontProperty>> pageFontStacks;
    std::map<std::string, CScriptBlock> pageStartProhibitBlocks;
    std::map<std::string, CScriptBlock> currentProhibitBlocks;
    std::map<std::string, CScriptBlock> pageStartIndentBlocks;
    std::map<std::string, CScriptBlock> currentIndentBlocks;
    // Per layer id, the tags that created and changed the layer, oldest first.
    std::map<std::string, std::vector<CScriptBlock>> tagHistory;
    // Per sound-effect channel, the block that restarts its looping sound (an empty block after one that
    // played once).
    std::map<std::string, CScriptBlock> soundEffectBlocks;
    // Whether looping music plays, and the block that started it.
    bool bgmPlaying = false;
    CScriptBlock bgmBlock;

    // "ini.NoSave": no file is ever written.
    bool noSave = false;
    // The first chunk of the next payload of each kind; each doubles until it covers the last one written.
    uint32_t slotCapacityHint = 20480;
    uint32_t globalCapacityHint = 2048;
    uint32_t systemCapacityHint = 10240;
    // The container version of the file loaded last (0 before any).
    int32_t loadedVersion = 0;

private:
    // A Lua hook of save and load, called with {file = fileName}; a failing hook is reported and switched
    // off.
    void callFileHook(int which, const char* failureFormat, const std::string& fileName);

    // Every field of a slot record into the engine and the histories (CSaveDataRecord.cpp); the ids of the
    // message layers in the layer tree go to layeredIds.
    void readRecordFields(CSerializer& serializer, std::vector<std::string>& layeredIds);

    // Restoring (CSaveDataRestore.cpp).
    // Script names outside the game's files (absolute, or with "..") are dropped before anything loads.
    void dropUnsafeScriptNames();
    void dropUnsafeBlocks();
    bool isSafeTarget(const CScriptBlock& target) const;
    bool isSafeReplay(const CScriptBlock& block) const;
    bool isSafePending(const CScriptBlock& block) const;
    void reportDropped(const CScriptBlock& block);
    void replay(const CScriptBlock& block);
    void replayText();
    void replayLayers();
    void replaySounds();
    void hideGlyphLayers();

    // The message layers of the stage: the ids in the layer tree, selecting (and creating) one, and the
    // seams where the restore gives a layer its page style and shows its restored text, which wait for the
    // text layers.
    std::vector<std::string> getLayeredMessageLayerIds() const;
    void selectMessageLayer(const std::string& id, int placement);
    void applyPageStyle(const std::string& id, const CFontProperty& style);
    void showRestoredText(const std::string& id, bool hidden);

    // The engine this object works for; not owned.
    CVelmora* engine;
    std::set<std::string> handlerTags;
};

}  // namespace velmora
