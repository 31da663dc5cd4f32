// The slot record: every field in its fixed order under its tag. Tagged readers find each field by its
// tag; the sequential form (memory saves, the end of a debug skip) writes no tags and reads the fields in
// exactly the order written.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "app/CVelmoraInput.h"
#include "app/CVelmoraKeyConfig.h"
#include "foundation/CDynamicVariables.h"
#include "foundation/CRestoreBudget.h"
#include "foundation/CSerializer.h"
#include "foundation/LocalText.h"
#include "graphics/CStage.h"
#include "graphics/layer/LayerCount.h"
#include "media/CSoundManager.h"
#include "save/CSaveData.h"
#include "save/RecordForms.h"
#include "save/SaveFileCheck.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"
#include "text/CBackLog.h"

namespace velmora {

namespace {

using namespace recordform;

// Field tags of the slot record: 1 to kLastSlotTag but those of kUnusedSlotTags. A field added takes the next
// tag, which kLastSlotTag then names.
enum ESlotTag : int {
    kAutoModeAllowed = 1,
    kSkipAllowed = 2,
    kCaret = 3,
    kCallStack = 4,
    kAutosaveMode = 5,
    kRclickAllowed = 6,
    kInRclick = 7,
    kRclickDepth = 8,
    kDebugMode = 9,
    kCurrentMessageLayer = 11,
    kMessageLayerStack = 12,
    kAppearTweens = 13,
    kClearTweens = 14,
    kHideAllowed = 15,
    kHideLayers = 16,
    kBacklogAllowed = 17,
    kGlyphInfos = 18,
    kAutomodeIcons = 19,
    kBacklogIcons = 20,
    kTextHistory = 24,
    kPageFontStacks = 25,
    kTagHistory = 26,
    kBgmPlaying = 28,
    kBgmBlock = 29,
    kVariables = 30,
    kBacklog = 31,
    kOnDirectionChange = 33,
    kLuaOnEnterFrame = 34,
    kAutoModeSyncChannels = 35,
    kMacroFiles = 36,
    kBacklogHideLayers = 37,
    kLuaOnClickWait = 38,
    kDebugLevel = 39,
    kOnAutomodeIn = 40,  // to kOnBacklogOut = 49, in the order of modeHandlers()
    kLuaOnClickWaitOut = 50,
    kRclickFile = 51,
    kWriteBacklog = 52,
    kSoundEffectBlocks = 53,
    kPushHandlers = 56,
    kStopAutoModeByClick = 57,
    kStopAutoModeByStop = 58,
    kSceneInTweens = 59,
    kSceneOutTweens = 60,
    kBacklogIncludeFont = 61,
    kBacklogLayer = 62,
    kDefaultFont = 63,
    kLayeredMessageLayers = 64,
    kKeyConfig = 65,
    kPageStartProhibit = 66,
    kCurrentProhibit = 67,
    kSkipUnread = 68,
    kLuaOnSave = 69,
    kLuaOnLoad = 70,
    kAlreadyRead = 71,
    kAutoMode = 72,
    kCommandSkip = 73,
    kControlSkip = 74,
    kPageStartIndent = 75,
    kCurrentIndent = 76,
    kWindowButtonHandler = 77,
    kPushRepeatHandlers = 78,
    kCursorAutoHideDelay = 79,
    kLuaOnDebugSkipOut = 80,
    kAvoidFile = 81,
    kAvoidWindowButton = 82,
    kWindowButtonHandlers = 83,
    kLuaOnInputEvent = 84,
    kPageStartWordParts = 85,
    kCurrentWordParts = 86,
    kControlBlocks = 87,
};

// The tags from 1 to the last that no field uses. A record that holds none of the others is no slot.
constexpr int kUnusedSlotTags[] = {10, 21, 22, 23, 27, 32, 54, 55};
constexpr int kLastSlotTag = kControlBlocks;

// The bounds of the maps and lists whose keys are message layers, layers, sound channels and macro files.
const SKeyBound kMessageLayerKeys{CStage::kMaxMessageLayers, CStage::kTooManyMessageLayers};
const SKeyBound kLayerKeys{kMaxLayers, kTooManyLayers};
const SKeyBound kChannelKeys{CSoundManager::kMaxSounds, CSoundManager::kTooManySounds};
const SKeyBound kMacroFileKeys{CVelmora::kMaxMacroFiles, CVelmora::kTooManyMacroFiles};
const SKeyBound kControlKeys{CStage::kMaxControls, CStage::kTooManyControls};
// Each "lytween" of a layer's history starts a tween again.
const SNamedBound kLayerTweens{"lytween", CSaveData::kMaxRestoredLayerTweens, CSaveData::kTooManyLayerTweens};

// The ten mode handler blocks, in the order of their tags 40 to 49.
std::array<CScriptBlock*, 10> modeHandlers(CVelmora& e) {
    return {&e.onAutomodeIn,    &e.onAutomodeOut,    &e.onCommandSkipIn, &e.onCommandSkipOut,
            &e.onControlSkipIn, &e.onControlSkipOut, &e.onHideIn,        &e.onHideOut,
            &e.onBacklogIn,     &e.onBacklogOut};
}

// The seven Lua hook names with their tags.
constexpr std::pair<int, int> kLuaHooks[] = {
    {CVelmora::OnEnterFrame, kLuaOnEnterFrame},
    {CVelmora::OnClickWait, kLuaOnClickWait},
    {CVelmora::OnClickWaitOut, kLuaOnClickWaitOut},
    {CVelmora::OnSave, kLuaOnSave},
    {CVelmora::OnLoad, kLuaOnLoad},
    {CVelmora::OnInputEvent, kLuaOnInputEvent},
    {CVelmora::OnDebugSkipOut, kLuaOnDebugSkipOut},
};

// The two directions of a field: one list of fields (transferRecordFields) serves writing and reading, so
// their order and tags cannot drift apart.
struct SFieldWriter {
    CSerializer& s;
    bool byte(bool value, int tag) {
        s.writeByte(value, tag);
        return value;
    }
    void int32(int32_t value, int tag) { s.writeInt32(value, tag); }
    void int32(uint32_t value, int tag) { s.writeInt32(value, tag); }
    void string(const std::string& value, int tag) { s.writeString(value, tag); }
    void object(const ISerializable& value, int tag) { s.writeObject(value, tag); }
    void frames(const std::vector<CVelmora::CCaret>& list, int tag) {
        writeObjectsUpTo(s, list, tag, CVelmora::kMaxCallDepth);
    }
    template <typename TMap>
    void keyedObjects(const TMap& map, int tag, SKeyBound keys = {}) {
        writeKeyedObjectsUpTo(s, map, tag, keys);
    }
    template <typename TList>
    void strings(const TList& list, int tag, SKeyBound bound = {}) {
        writeStringList(s, list, tag, bound);
    }
    void intBlocks(const std::map<int, CScriptBlock>& map, int tag) { writeIntBlockMap(s, map, tag); }
    void history(const std::map<std::string, std::vector<CScriptBlock>>& map, int tag, SKeyBound keys,
                 SNamedBound = {}) {
        writeHistoryMap(s, map, tag, keys);
    }
    void tweenLists(const std::map<std::string, std::vector<CTextTweenInfo>>& map, int tag) {
        writeTweenListMap(s, map, tag, kMessageLayerKeys);
    }
    void fontStacks(const std::map<std::string, std::deque<CFontProperty>>& map, int tag) {
        writeFontStackMap(s, map, tag, kMessageLayerKeys);
    }
};

// A field of the record read for the load, and whether the record holds it: applied to the engine once the
// load goes on, after the reset, so that a field the record lacks keeps what the reset made of it.
class IStagedField {
public:
    virtual ~IStagedField() = default;
    virtual void apply() = 0;
};

template <typename T>
class TStagedField final : public IStagedField {
public:
    TStagedField(T& target, T initial) : target(target), value(std::move(initial)) {}
    void apply() override {
        if (present) {
            target = std::move(value);
        }
    }

    T& target;
    T value;
    bool present = false;
};

// The fields of the record the load has read, before it applies them.
struct SStagedRecord {
    std::vector<std::unique_ptr<IStagedField>> fields;
    // What the reset makes of the fields whose objects a read fills rather than replaces: the position stands
    // at the start of the first script, and the text style is the default one.
    CVelmora::CCaret resetCaret;
    CFontProperty resetFont;

    // The value staged for the engine's field target (the reset's when the record lacks the field).
    template <typename T>
    T& valueOf(T& target) {
        for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
            auto* field = dynamic_cast<TStagedField<T>*>(it->get());
            if (field != nullptr && &field->target == &target) {
                return field->value;
            }
        }
        // Every field read leaves a value here, the record's or the reset's.
        std::abort();
    }
};

// Where a reader puts each field: into a value staged for it, so that the load changes nothing of the game
// before the whole record has been read within its bounds. It gives back the value read.
struct SIntoStaged {
    CSerializer& s;
    SStagedRecord& record;

    template <typename T>
    T initialValue(const T&) const {
        return T{};
    }
    CVelmora::CCaret initialValue(const CVelmora::CCaret&) const { return record.resetCaret; }
    CFontProperty initialValue(const CFontProperty&) const { return record.resetFont; }

    template <typename T, typename TRead>
    T& read(T& field, int tag, const TRead& read) {
        auto staged = std::make_unique<TStagedField<T>>(field, initialValue(field));
        staged->present = s.isSequential() || !s.seek(tag, false);
        if (staged->present) {
            read(staged->value);
        }
        T& value = staged->value;
        record.fields.push_back(std::move(staged));
        return value;
    }
};

struct SFieldReader {
    CSerializer& s;
    SIntoStaged into;
    // The value read, for the fields that say whether another follows.
    bool byte(bool& value, int tag) {
        return into.read(value, tag, [&](bool& v) { s.readByte(v, tag); });
    }
    void int32(int32_t& value, int tag) {
        into.read(value, tag, [&](int32_t& v) { s.readInt32(v, tag); });
    }
    void int32(uint32_t& value, int tag) {
        into.read(value, tag, [&](uint32_t& v) { s.readInt32(v, tag); });
    }
    void string(std::string& value, int tag) {
        into.read(value, tag, [&](std::string& v) { s.readString(v, tag); });
    }
    template <typename T>
    void object(T& value, int tag) {
        into.read(value, tag, [&](T& v) { s.readObject(v, tag); });
    }
    // A call stack deeper than calls may nest keeps its outermost frames.
    template <typename TFrame>
    void frames(std::vector<TFrame>& list, int tag) {
        into.read(list, tag, [&](std::vector<TFrame>& v) {
            readObjectsUpTo(s, v, tag, CVelmora::kMaxCallDepth, CVelmora::kCallTooDeep);
        });
    }
    template <typename TMap>
    void keyedObjects(TMap& map, int tag, SKeyBound keys = {}) {
        into.read(map, tag, [&](TMap& v) { readKeyedObjectsUpTo(s, v, tag, keys); });
    }
    template <typename TList>
    void strings(TList& list, int tag, SKeyBound bound = {}) {
        into.read(list, tag, [&](TList& v) { readStringList(s, v, tag, bound); });
    }
    void intBlocks(std::map<int, CScriptBlock>& map, int tag) {
        into.read(map, tag, [&](std::map<int, CScriptBlock>& v) { readIntBlockMap(s, v, tag); });
    }
    void history(std::map<std::string, std::vector<CScriptBlock>>& map, int tag, SKeyBound keys,
                 SNamedBound named = {}) {
        into.read(map, tag, [&](std::map<std::string, std::vector<CScriptBlock>>& v) {
            readHistoryMap(s, v, tag, keys, named);
        });
    }
    void tweenLists(std::map<std::string, std::vector<CTextTweenInfo>>& map, int tag) {
        into.read(map, tag, [&](std::map<std::string, std::vector<CTextTweenInfo>>& v) {
            readTweenListMap(s, v, tag, kMessageLayerKeys);
        });
    }
    void fontStacks(std::map<std::string, std::deque<CFontProperty>>& map, int tag) {
        into.read(map, tag, [&](std::map<std::string, std::deque<CFontProperty>>& v) {
            readFontStackMap(s, v, tag, kMessageLayerKeys);
        });
    }
};
// The fields of the record up to and with its places, in the order written: a load checks the places before
// it reads on.
template <typename TFields, typename THead>
void transferRecordHead(TFields& f, THead& h) {
    f.byte(h.autoModeAllowed, kAutoModeAllowed);
    f.byte(h.autoMode, kAutoMode);
    f.keyedObjects(h.automodeIcons, kAutomodeIcons, kMessageLayerKeys);
    f.byte(h.skipAllowed, kSkipAllowed);
    f.byte(h.commandSkip, kCommandSkip);
    f.byte(h.controlSkip, kControlSkip);
    f.strings(h.macroFiles, kMacroFiles, kMacroFileKeys);
    f.byte(h.alreadyReadEnabled, kAlreadyRead);
    f.object(h.caret, kCaret);
    f.frames(h.callStack, kCallStack);
}

// The places a load has read in their order: the callers, the outermost first, then the current position.
std::vector<SSlotPlace> placesOf(const CVelmora::CCaret& caret,
                                 const std::vector<CVelmora::CCaret>& callStack) {
    std::vector<SSlotPlace> places;
    places.reserve(callStack.size() + 1);
    for (const CVelmora::CCaret& frame : callStack) {
        places.push_back({frame.file, frame.index});
    }
    places.push_back({caret.file, caret.index});
    return places;
}

}  // namespace

template <typename TFields>
void CSaveData::transferRecordBody(TFields& f) {
    CVelmora& e = *engine;
    f.byte(e.rclickAllowed, kRclickAllowed);
    f.string(e.rclickFile, kRclickFile);
    f.byte(e.inRclick, kInRclick);
    f.int32(e.rclickDepth, kRclickDepth);
    f.int32(e.autosaveMode, kAutosaveMode);
    f.int32(e.debugMode, kDebugMode);
    f.int32(e.debugLevel, kDebugLevel);
    f.byte(e.stopAutoModeByClick, kStopAutoModeByClick);
    f.byte(e.stopAutoModeByStop, kStopAutoModeByStop);
    f.strings(e.autoModeSyncChannels, kAutoModeSyncChannels, kChannelKeys);
    f.byte(e.skipUnread, kSkipUnread);
    f.string(e.avoidFile, kAvoidFile);
    f.int32(e.avoidWindowButton, kAvoidWindowButton);
    f.string(e.currentMessageLayer, kCurrentMessageLayer);
    f.strings(e.messageLayerStack, kMessageLayerStack);
    f.object(e.defaultFont, kDefaultFont);
    f.tweenLists(e.textAppearTweens, kAppearTweens);
    f.tweenLists(e.textClearTweens, kClearTweens);
    f.tweenLists(e.sceneInTweens, kSceneInTweens);
    f.tweenLists(e.sceneOutTweens, kSceneOutTweens);
    f.byte(e.hideAllowed, kHideAllowed);
    f.strings(e.hideLayers, kHideLayers, kLayerKeys);
    f.string(e.backlogLayer, kBacklogLayer);
    f.byte(e.writeBacklog, kWriteBacklog);
    f.byte(e.backlogIncludeFont, kBacklogIncludeFont);
    f.byte(e.backlogAllowed, kBacklogAllowed);
    f.strings(e.backlogHideLayers, kBacklogHideLayers, kLayerKeys);
    f.keyedObjects(e.backlogIcons, kBacklogIcons, kMessageLayerKeys);
    f.keyedObjects(e.glyphInfos, kGlyphInfos, kMessageLayerKeys);
    f.int32(e.cursorAutoHideDelay, kCursorAutoHideDelay);
    f.intBlocks(e.pushHandlers, kPushHandlers);
    f.intBlocks(e.pushRepeatHandlers, kPushRepeatHandlers);
    int tag = kOnAutomodeIn;
    for (CScriptBlock* handler : modeHandlers(e)) {
        f.object(*handler, tag++);
    }
    f.intBlocks(e.windowButtonHandlers, kWindowButtonHandlers);
    f.object(e.windowButtonHandler, kWindowButtonHandler);
    f.object(e.onDirectionChange, kOnDirectionChange);
    for (const auto& [hook, hookTag] : kLuaHooks) {
        f.string(e.luaHandlers[hook], hookTag);
    }

    f.history(textHistory, kTextHistory, kMessageLayerKeys);
    f.fontStacks(pageFontStacks, kPageFontStacks);
    f.keyedObjects(pageStartProhibitBlocks, kPageStartProhibit, kMessageLayerKeys);
    f.keyedObjects(currentProhibitBlocks, kCurrentProhibit, kMessageLayerKeys);
    f.keyedObjects(pageStartIndentBlocks, kPageStartIndent, kMessageLayerKeys);
    f.keyedObjects(currentIndentBlocks, kCurrentIndent, kMessageLayerKeys);
    f.keyedObjects(pageStartWordPartsBlocks, kPageStartWordParts, kMessageLayerKeys);
    f.keyedObjects(currentWordPartsBlocks, kCurrentWordParts, kMessageLayerKeys);
    f.history(tagHistory, kTagHistory, kLayerKeys, kLayerTweens);
    f.keyedObjects(soundEffectBlocks, kSoundEffectBlocks);
    // The block follows only when the music played: as the record says, whatever a reader keeps of it.
    if (f.byte(bgmPlaying, kBgmPlaying)) {
        f.object(bgmBlock, kBgmBlock);
    }
    f.keyedObjects(controlBlocks, kControlBlocks, kControlKeys);
}

void CSaveData::writeSlotRecord(CSerializer& s, bool full) {
    CVelmora& e = *engine;
    // Every position carries a copy of the block at the index it is saved at, so that a load can find it
    // again in a script that changed: each frame of the call stack and the current position too, whose copy
    // would otherwise be the one it came back from a call with, and send a load back there. Positions a
    // restore has read but not yet placed (a request to end may stop it before) still count in the scripts
    // they were saved in: they keep the copies they were read with.
    if (!positionsUnplaced) {
        auto copyBlock = [&e](CVelmora::CCaret& caret) {
            auto script = e.scriptCache.find(caret.file);
            const int index = caret.savedIndex();
            if (script != e.scriptCache.end() && index >= 0 &&
                static_cast<size_t>(index) < script->second.size()) {
                caret.block = script->second[static_cast<size_t>(index)];
            } else {
                caret.block = CScriptBlock();
            }
        };
        for (CVelmora::CCaret& frame : e.callStack) {
            copyBlock(frame);
        }
        copyBlock(e.caret);
    }

    SFieldWriter fields{s};
    transferRecordHead(fields, e);
    transferRecordBody(fields);
    s.writeObject(*e.keyConfig, kKeyConfig);
    s.writeObject(*e.variables, kVariables);
    writeStringList(s, getLayeredMessageLayerIds(), kLayeredMessageLayers, kMessageLayerKeys);
    if (full) {
        s.writeObject(*e.backLog, kBacklog);
    }
}

bool holdsSlotRecordFields(CSerializer& s) {
    for (int tag = 1; tag <= kLastSlotTag; ++tag) {
        if (std::find(std::begin(kUnusedSlotTags), std::end(kUnusedSlotTags), tag) ==
                std::end(kUnusedSlotTags) &&
            !s.seek(tag, false)) {
            return true;
        }
    }
    return false;
}

void CSaveData::keepSoundEffects(CSerializer& s) {
    // An empty block restarts nothing; the channels that restart a sound are as many as a group may play.
    size_t sounds = 0;
    std::erase_if(soundEffectBlocks, [&](const auto& entry) {
        return entry.second.name.empty() || ++sounds > CSoundManager::kMaxSounds;
    });
    if (sounds > CSoundManager::kMaxSounds) {
        s.noteCut(CSoundManager::kTooManySounds, CSoundManager::kMaxSounds);
    }
}

void CSaveData::separateWordParts() {
    for (auto [indent, wordParts] : {std::pair{&pageStartIndentBlocks, &pageStartWordPartsBlocks},
                                     std::pair{&currentIndentBlocks, &currentWordPartsBlocks}}) {
        for (auto it = indent->begin(); it != indent->end();) {
            if (it->second.name == "wordparts") {
                wordParts->try_emplace(it->first, std::move(it->second));
                it = indent->erase(it);
            } else {
                ++it;
            }
        }
    }
}

bool CSaveData::readRecordFields(CSerializer& s, std::vector<std::string>* layeredIds, std::string& why) {
    CVelmora& e = *engine;
    s.setEntryLimit(entryLimit, kTooManySlotEntries);
    s.setChargesRestore(true);
    // The record is read once, into values of its own; the game changes only once all of it has been read
    // within its bounds.
    SStagedRecord staged;
    staged.resetCaret = CVelmora::CCaret(CDynamicVariables::getInstance()->getString("ini.Boot"), 0);
    staged.resetFont = e.makeDefaultFont();
    SFieldReader fields{s, {s, staged}};
    transferRecordHead(fields, e);
    // The game can go on from every place the record holds, or it stays as it was: the scripts of the places
    // are parsed (and paid for) before the rest of the record is read. A name the check finds the game's file
    // by stands for it.
    CVelmora::CCaret& caret = staged.valueOf(e.caret);
    std::vector<CVelmora::CCaret>& callStack = staged.valueOf(e.callStack);
    std::vector<SSlotPlace> places = placesOf(caret, callStack);
    if (refusesPlaces(places, why)) {
        return true;
    }
    for (size_t i = 0; i < callStack.size(); ++i) {
        callStack[i].file = std::move(places[i].file);
    }
    caret.file = std::move(places.back().file);
    // The record is held while the restore reads it.
    if (const std::shared_ptr<CMemory>& record = s.getStream()->getAttached()) {
        CRestoreBudget::charge(CRestoreBudget::Memory, record->getSize());
    }
    transferRecordBody(fields);
    // The key configuration starts from the defaults, so a record without one loads with them rather than
    // with the configuration in use before. The variables keep the quote characters in use when the record
    // has none.
    auto keyConfig = std::make_shared<CVelmoraKeyConfig>(*e.input);
    s.readObject(*keyConfig, kKeyConfig);
    auto variables = std::make_shared<CVelmoraVariables>();
    variables->copyQuoteChars(*e.variables);
    const bool variablesPresent = s.isSequential() || !s.seek(kVariables, false);
    s.readObject(*variables, kVariables);
    std::vector<std::string> ids;
    readStringList(s, ids, kLayeredMessageLayers, kMessageLayerKeys);
    auto backLog = std::make_shared<CBackLog>(engine);
    s.readObject(*backLog, kBacklog);
    // A record with more entries than the read keeps would come back without its last ones, and every
    // variable after them: it is refused whole.
    if (s.passedEntryLimit()) {
        why = localText(e.textEncoding, kSlotEntriesRefused, entryLimit);
        return true;
    }
    if (layeredIds == nullptr) {
        return false;
    }

    // The restore logs at the settings the game had when it asked for the load; the slot's own mode and
    // level take over when it ends (readSlotRecord).
    const int gameMode = e.debugMode;
    const int gameLevel = e.debugLevel;
    e.boot(true);
    for (const std::unique_ptr<IStagedField>& field : staged.fields) {
        field->apply();
    }
    e.keyConfig = std::move(keyConfig);
    if (variablesPresent) {
        e.variables->takeLoaded(*variables);
    }
    *layeredIds = std::move(ids);
    // The backlog's pages take the style of the message layer the reset made.
    backLog->makeTemplate();
    e.backLog = std::move(backLog);
    separateWordParts();
    savedDebugMode = e.debugMode;
    savedDebugLevel = e.debugLevel;
    e.debugMode = gameMode;
    e.debugLevel = gameLevel;
    keepSoundEffects(s);
    if (e.variables->getDroppedScopes() > 0) {
        s.noteCut(CVelmora::kCallTooDeep, CVelmora::kMaxCallDepth);
    }
    // What a bound cut is logged once for the whole record.
    for (const auto& [message, limit] : s.getCuts()) {
        if (!CRestoreBudget::toldBefore(message)) {
            e.log(CVelmora::LogError, message, limit);
        }
    }
    return false;
}

}  // namespace velmora
