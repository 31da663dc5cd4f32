// The slot record: every field in its fixed order under its tag. Tagged readers find each field by its
// tag; the sequential form (memory saves, the end of a debug skip) writes no tags and reads the fields in
// exactly the order written.
#include <array>
#include <memory>
#include <utility>

#include "app/CVelmoraInput.h"
#include "app/CVelmoraKeyConfig.h"
#include "foundation/CSerializer.h"
#include "save/CSaveData.h"
#include "save/RecordForms.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"
#include "text/CBackLog.h"

namespace velmora {

namespace {

using namespace recordform;

// Field tags of the slot record. Tags 10, 21, 22, 23, 27, 32, 54 and 55 are not used.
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
};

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

}  // namespace

void CSaveData::writeSlotRecord(CSerializer& s, bool full) {
    CVelmora& e = *engine;
    // Each frame of the call stack carries a copy of the block it returns to, so that a load can find the
    // position again in a script that changed. The current caret keeps the copy it has.
    for (CVelmora::CCaret& frame : e.callStack) {
        auto script = e.scriptCache.find(frame.file);
        if (script != e.scriptCache.end() && frame.index >= 0 &&
            static_cast<size_t>(frame.index) < script->second.size()) {
            frame.block = script->second[static_cast<size_t>(frame.index)];
        } else {
            frame.block = CScriptBlock();
        }
    }

    s.writeByte(e.autoModeAllowed, kAutoModeAllowed);
    s.writeByte(e.autoMode, kAutoMode);
    s.writeKeyedObjects(e.automodeIcons, kAutomodeIcons);
    s.writeByte(e.skipAllowed, kSkipAllowed);
    s.writeByte(e.commandSkip, kCommandSkip);
    s.writeByte(e.controlSkip, kControlSkip);
    writeStringList(s, e.macroFiles, kMacroFiles);
    s.writeByte(e.alreadyReadEnabled, kAlreadyRead);
    s.writeObject(e.caret, kCaret);
    s.writeObjectVector(e.callStack, kCallStack);
    s.writeByte(e.rclickAllowed, kRclickAllowed);
    s.writeString(e.rclickFile, kRclickFile);
    s.writeByte(e.inRclick, kInRclick);
    s.writeInt32(int32_t{e.rclickDepth}, kRclickDepth);
    s.writeInt32(int32_t{e.autosaveMode}, kAutosaveMode);
    s.writeInt32(int32_t{e.debugMode}, kDebugMode);
    s.writeInt32(int32_t{e.debugLevel}, kDebugLevel);
    s.writeByte(e.stopAutoModeByClick, kStopAutoModeByClick);
    s.writeByte(e.stopAutoModeByStop, kStopAutoModeByStop);
    writeStringList(s, e.autoModeSyncChannels, kAutoModeSyncChannels);
    s.writeByte(e.skipUnread, kSkipUnread);
    s.writeString(e.avoidFile, kAvoidFile);
    s.writeInt32(int32_t{e.avoidWindowButton}, kAvoidWindowButton);
    s.writeString(e.currentMessageLayer, kCurrentMessageLayer);
    writeStringList(s, e.messageLayerStack, kMessageLayerStack);
    s.writeObject(e.defaultFont, kDefaultFont);
    writeTweenListMap(s, e.textAppearTweens, kAppearTweens);
    writeTweenListMap(s, e.textClearTweens, kClearTweens);
    writeTweenListMap(s, e.sceneInTweens, kSceneInTweens);
    writeTweenListMap(s, e.sceneOutTweens, kSceneOutTweens);
    s.writeByte(e.hideAllowed, kHideAllowed);
    writeStringList(s, e.hideLayers, kHideLayers);
    s.writeString(e.backlogLayer, kBacklogLayer);
    s.writeByte(e.writeBacklog, kWriteBacklog);
    s.writeByte(e.backlogIncludeFont, kBacklogIncludeFont);
    s.writeByte(e.backlogAllowed, kBacklogAllowed);
    writeStringList(s, e.backlogHideLayers, kBacklogHideLayers);
    s.writeKeyedObjects(e.backlogIcons, kBacklogIcons);
    s.writeKeyedObjects(e.glyphInfos, kGlyphInfos);
    s.writeInt32(e.cursorAutoHideDelay, kCursorAutoHideDelay);
    writeIntBlockMap(s, e.pushHandlers, kPushHandlers);
    writeIntBlockMap(s, e.pushRepeatHandlers, kPushRepeatHandlers);
    int tag = kOnAutomodeIn;
    for (CScriptBlock* handler : modeHandlers(e)) {
        s.writeObject(*handler, tag++);
    }
    writeIntBlockMap(s, e.windowButtonHandlers, kWindowButtonHandlers);
    s.writeObject(e.windowButtonHandler, kWindowButtonHandler);
    s.writeObject(e.onDirectionChange, kOnDirectionChange);
    for (const auto& [hook, hookTag] : kLuaHooks) {
        s.writeString(e.luaHandlers[hook], hookTag);
    }

    writeHistoryMap(s, textHistory, kTextHistory);
    writeFontStackMap(s, pageFontStacks, kPageFontStacks);
    s.writeKeyedObjects(pageStartProhibitBlocks, kPageStartProhibit);
    s.writeKeyedObjects(currentProhibitBlocks, kCurrentProhibit);
    s.writeKeyedObjects(pageStartIndentBlocks, kPageStartIndent);
    s.writeKeyedObjects(currentIndentBlocks, kCurrentIndent);
    writeHistoryMap(s, tagHistory, kTagHistory);
    s.writeKeyedObjects(soundEffectBlocks, kSoundEffectBlocks);
    s.writeByte(bgmPlaying, kBgmPlaying);
    if (bgmPlaying) {
        s.writeObject(bgmBlock, kBgmBlock);
    }

    s.writeObject(*e.keyConfig, kKeyConfig);
    s.writeObject(*e.variables, kVariables);
    writeStringList(s, getLayeredMessageLayerIds(), kLayeredMessageLayers);
    if (full) {
        s.writeObject(*e.backLog, kBacklog);
    }
}

void CSaveData::readRecordFields(CSerializer& s, std::vector<std::string>& layeredIds) {
    CVelmora& e = *engine;
    s.readByte(e.autoModeAllowed, kAutoModeAllowed);
    s.readByte(e.autoMode, kAutoMode);
    s.readKeyedObjects(e.automodeIcons, kAutomodeIcons);
    s.readByte(e.skipAllowed, kSkipAllowed);
    s.readByte(e.commandSkip, kCommandSkip);
    s.readByte(e.controlSkip, kControlSkip);
    readStringList(s, e.macroFiles, kMacroFiles);
    s.readByte(e.alreadyReadEnabled, kAlreadyRead);
    s.readObject(e.caret, kCaret);
    s.readObjectVector(e.callStack, kCallStack);
    s.readByte(e.rclickAllowed, kRclickAllowed);
    s.readString(e.rclickFile, kRclickFile);
    s.readByte(e.inRclick, kInRclick);
    s.readInt32(e.rclickDepth, kRclickDepth);
    s.readInt32(e.autosaveMode, kAutosaveMode);
    s.readInt32(e.debugMode, kDebugMode);
    s.readInt32(e.debugLevel, kDebugLevel);
    s.readByte(e.stopAutoModeByClick, kStopAutoModeByClick);
    s.readByte(e.stopAutoModeByStop, kStopAutoModeByStop);
    readStringList(s, e.autoModeSyncChannels, kAutoModeSyncChannels);
    s.readByte(e.skipUnread, kSkipUnread);
    s.readString(e.avoidFile, kAvoidFile);
    s.readInt32(e.avoidWindowButton, kAvoidWindowButton);
    s.readString(e.currentMessageLayer, kCurrentMessageLayer);
    readStringList(s, e.messageLayerStack, kMessageLayerStack);
    s.readObject(e.defaultFont, kDefaultFont);
    readTweenListMap(s, e.textAppearTweens, kAppearTweens);
    readTweenListMap(s, e.textClearTweens, kClearTweens);
    readTweenListMap(s, e.sceneInTweens, kSceneInTweens);
    readTweenListMap(s, e.sceneOutTweens, kSceneOutTweens);
    s.readByte(e.hideAllowed, kHideAllowed);
    readStringList(s, e.hideLayers, kHideLayers);
    s.readString(e.backlogLayer, kBacklogLayer);
    s.readByte(e.writeBacklog, kWriteBacklog);
    s.readByte(e.backlogIncludeFont, kBacklogIncludeFont);
    s.readByte(e.backlogAllowed, kBacklogAllowed);
    readStringList(s, e.backlogHideLayers, kBacklogHideLayers);
    s.readKeyedObjects(e.backlogIcons, kBacklogIcons);
    s.readKeyedObjects(e.glyphInfos, kGlyphInfos);
    s.readInt32(e.cursorAutoHideDelay, kCursorAutoHideDelay);
    readIntBlockMap(s, e.pushHandlers, kPushHandlers);
    readIntBlockMap(s, e.pushRepeatHandlers, kPushRepeatHandlers);
    int tag = kOnAutomodeIn;
    for (CScriptBlock* handler : modeHandlers(e)) {
        s.readObject(*handler, tag++);
    }
    readIntBlockMap(s, e.windowButtonHandlers, kWindowButtonHandlers);
    s.readObject(e.windowButtonHandler, kWindowButtonHandler);
    s.readObject(e.onDirectionChange, kOnDirectionChange);
    for (const auto& [hook, hookTag] : kLuaHooks) {
        s.readString(e.luaHandlers[hook], hookTag);
    }

    readHistoryMap(s, textHistory, kTextHistory);
    readFontStackMap(s, pageFontStacks, kPageFontStacks);
    s.readKeyedObjects(pageStartProhibitBlocks, kPageStartProhibit);
    s.readKeyedObjects(currentProhibitBlocks, kCurrentProhibit);
    s.readKeyedObjects(pageStartIndentBlocks, kPageStartIndent);
    s.readKeyedObjects(currentIndentBlocks, kCurrentIndent);
    readHistoryMap(s, tagHistory, kTagHistory);
    s.readKeyedObjects(soundEffectBlocks, kSoundEffectBlocks);
    s.readByte(bgmPlaying, kBgmPlaying);
    if (bgmPlaying) {
        s.readObject(bgmBlock, kBgmBlock);
    }

    // The key configuration starts from the defaults, so a record without one loads with them rather than
    // with the configuration in use before.
    e.keyConfig = std::make_shared<CVelmoraKeyConfig>(*e.input);
    s.readObject(*e.keyConfig, kKeyConfig);
    s.readObject(*e.variables, kVariables);
    readStringList(s, layeredIds, kLayeredMessageLayers);
    e.backLog = std::make_shared<CBackLog>(engine);
    s.readObject(*e.backLog, kBacklog);
}

}  // namespace velmora
