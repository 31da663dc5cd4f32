// How the engine reacts to the player and to the save system: key roles, the mouse pointer, the
// right-click script, the avoid screen, automatic saving, save, load and reset, the automode, skip,
// read-mark and hide settings, and requests that act as if the player had used a key ("exec").
#include <cstdio>

#include "app/CGameWindow.h"
#include "app/CVelmoraInput.h"
#include "app/CVelmoraKeyConfig.h"
#include "app/CVelmoraTouch.h"
#include "app/Clock.h"
#include "foundation/LocalText.h"
#include "foundation/Numbers.h"
#include "foundation/StringUtils.h"
#include "foundation/TextConversion.h"
#include "graphics/CStage.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"
#include "script/tags/GameFolders.h"

namespace velmora {

namespace {

const char kRoleRequired[] = "roleパラメータが必要です。";
const char kLoadedSceneHidden[] =
    "ロードした場面は裏ページにあり、まだ表示されていません。"
    "loadにtypeを付けるか、flipかtransで表示してください。";
constexpr int kWheelUpKey = 136;
constexpr int kWheelDownKey = 137;

}  // namespace

void CVelmora::registerModeTags() {
    addTag("keyconfig", &CVelmora::tagKeyconfig);
    addTag("mouse", &CVelmora::tagMouse);
    addTag("rclick", &CVelmora::tagRclick);
    addTag("avoid", &CVelmora::tagAvoid);
    addTag("autosave", &CVelmora::tagAutosave);
    addTag("save", &CVelmora::tagSave);
    addTag("load", &CVelmora::tagLoad);
    addTag("reset", &CVelmora::tagReset);
    addTag("automode", &CVelmora::tagAutomode);
    addTag("skip", &CVelmora::tagSkip);
    addTag("alreadyread", &CVelmora::tagAlreadyread);
    addTag("hide", &CVelmora::tagHide);
    addTag("exec", &CVelmora::tagExec);
}

void CVelmora::tagKeyconfig(CScriptBlock& block, bool) {
    if (!block.hasParam("role")) {
        logBlock(LogError, &block, kRoleRequired);
        return;
    }
    int role = block.getIntParam("role");
    std::set<int> keys;
    bool wheelUp = false;
    bool wheelDown = false;
    if (block.hasParam("keys")) {
        std::vector<std::string> pieces;
        splitText(block.getParam("keys").c_str(), pieces, ",", textEncoding);
        for (const std::string& piece : pieces) {
            int code = atoi32(piece.c_str());
            if (code == kWheelUpKey) {
                wheelUp = true;
            } else if (code == kWheelDownKey) {
                wheelDown = true;
            } else {
                keys.insert(code);
            }
        }
    }
    keyConfig->setRoleKeys(role, keys);
    keyConfig->setWheel(role, wheelUp, wheelDown);
}

void CVelmora::showCursorAgain() {
    if (window != nullptr) {
        while (window->getWindowSystem().showCursor(true) < 0) {
        }
    }
}

void CVelmora::tagMouse(CScriptBlock& block, bool) {
    if (block.hasParam("left") && block.hasParam("top")) {
        input->moveCursor(static_cast<float>(block.getIntParam("left")), static_cast<float>(block.getIntParam("top")));
    }
    if (block.hasParam("hide")) {
        if (block.getParam("hide") == "0") {
            showCursorAgain();
            cursorHidden = false;
        } else {
            if (window != nullptr) {
                while (window->getWindowSystem().showCursor(false) >= 0) {
                }
            }
            cursorHidden = true;
        }
    }
    if (block.hasParam("autohide")) {
        cursorAutoHideDelay = static_cast<uint32_t>(block.getIntParam("autohide"));
        if (cursorAutoHideDelay != 0) {
            cursorAutoHideStart = frameTime == 0 ? 1 : frameTime;
        } else {
            showCursorAgain();
        }
    }
}

void CVelmora::tagRclick(CScriptBlock& block, bool) {
    rclickAllowed = block.isParamOn("allow", true);
    if (block.hasParam("file")) {
        rclickFile = block.getParam("file");
    }
}

void CVelmora::tagAvoid(CScriptBlock& block, bool) {
    // Both are always written: a missing parameter clears its setting.
    avoidFile = block.getParam("file");
    avoidWindowButton = block.getIntParam("windowbutton");
}

void CVelmora::tagAutosave(CScriptBlock& block, bool) {
    const std::string& allow = block.getParam("allow");
    if (allow == "0" || allow == "1" || allow == "2") {
        autosaveMode = allow[0] - '0';
    }
}

// A slot is written and read only inside the game and save folders, whatever name a script (or a variable
// a slot restored) gives; true, with a logged line, for a name outside them.
bool CVelmora::refusesSlotName(const CScriptBlock& block) {
    const std::string& file = block.getParam("file");
    if (file.empty() || isInGameOrSaveFolder(file, textEncoding, EFileBase::Save)) {
        return false;
    }
    logBlock(LogError, &block, kOutsideGameFolders, "file");
    return true;
}

void CVelmora::tagSave(CScriptBlock& block, bool) {
    const std::string& file = block.getParam("file");
    if (refusesSlotName(block)) {
        // A save that cannot be made fails as one that cannot be written does, for the script to tell.
        variables->setString("s.result", localText(textEncoding, kOutsideGameFolders, ours("file")));
        return;
    }
    if (saveData->namesGlobalFile(file)) {
        // A slot there would stand in the global file's place until that is written again.
        logBlock(LogError, &block, CSaveData::kSlotOverGlobalFile, file.c_str());
        variables->setString("s.result", localText(textEncoding, CSaveData::kSlotOverGlobalFile, file));
        return;
    }
    saveData->save(true, true, file);
    // The script waits for its slot's write, so that its next tag reads the outcome in "s.result"; it waits
    // as a script does, with the frames going on, however long the disk takes. Lua that saves through "tag"
    // (in a loop, say) is not held: its outcome reaches "s.result" when the frame that sees it begins.
    // Another save made while the script waits keeps it on the tag, so that the loaded game saves again and
    // reads that outcome.
    if (block.line > 0 && !file.empty() && beginWait(WriteWait, nullptr, &block) != 0) {
        waitWriteFile = file;
        waitWriteFrame = frameCount;
        saveData->hurryWrite(file);
    }
}

void CVelmora::tagLoad(CScriptBlock& block, bool replaying) {
    const std::string from = caret.file;
    // A slot, and nothing else: a global file loaded as one would replace the read marks. A slot that a save
    // server may still replace is loaded once its exchange has ended.
    if (refusesSlotName(block) || waitsForServerExchange(block, {block.getParam("file")}, EFileBase::Save) ||
        saveData->load(block.getParam("file"), true, savefile::kSlot)) {
        return;
    }
    if (block.hasParam("type")) {
        // The loaded scene is shown through the transition the same block describes.
        auto trans = tagTable.find("trans");
        if (trans != tagTable.end()) {
            trans->second(block, replaying);
        }
    } else {
        watchLoadedScene(block, from);
    }
}

// The scene is rebuilt on the back pages: whether the script shows it is known once the loaded script
// first waits. The report names the load's own script, which the caret has left for the loaded game's.
void CVelmora::watchLoadedScene(const CScriptBlock& block, const std::string& file) {
    loadShowingNothing = block;
    if (block.line > 0) {
        loadShowingNothing->file = file;
        loadShowingNothing->line = -block.line;
    }
}

void CVelmora::warnIfLoadedSceneHidden() {
    const CScriptBlock block = std::move(*loadShowingNothing);
    loadShowingNothing.reset();
    const CLayerSet& root = *stage->getRoot();
    if (stage->getTransitionType() == 0 && root.getForeChildren().empty() &&
        !root.getBackChildren().empty()) {
        logBlock(LogWarning, &block, kLoadedSceneHidden);
    }
}

void CVelmora::tagReset(CScriptBlock&, bool) {
    saveData->save(false, true, "");
    boot(true);
    variables->clearGameVariables();
}

void CVelmora::tagAutomode(CScriptBlock& block, bool) {
    CIconInfo& icon = automodeIcons[currentMessageLayer];
    if (block.hasParam("layer")) {
        icon.flag = true;
        icon.layer = block.getParam("layer");
    } else {
        icon.flag = false;
    }
    if (block.hasParam("stopbyclick")) {
        stopAutoModeByClick = block.getParam("stopbyclick") != "0";
    }
    if (block.hasParam("stopbystop")) {
        stopAutoModeByStop = block.getParam("stopbystop") != "0";
    }
    if (block.hasParam("syncse")) {
        autoModeSyncChannels.clear();
        splitText(block.getParam("syncse").c_str(), autoModeSyncChannels, ",", textEncoding);
    }
    bool allow = block.isParamOn("allow", true);
    if (!allow) {
        setAutoMode(false, false);
        touch->setLongPressEnabled(false);
    }
    autoModeAllowed = allow;
}

void CVelmora::tagSkip(CScriptBlock& block, bool) {
    setSkipEnabled(block.isParamOn("allow", true));
    if (block.hasParam("unread")) {
        skipUnread = block.getParam("unread") != "0";
    }
}

void CVelmora::tagAlreadyread(CScriptBlock& block, bool) { alreadyReadEnabled = block.isParamOn("mode", true); }

void CVelmora::tagHide(CScriptBlock& block, bool) {
    hideAllowed = block.isParamOn("allow", true);
    if (block.hasParam("window")) {
        hideLayers.clear();
        std::vector<std::string> pieces;
        splitText(block.getParam("window").c_str(), pieces, ",", textEncoding);
        hideLayers.insert(pieces.begin(), pieces.end());
    }
}

void CVelmora::tagExec(CScriptBlock& block, bool) {
    const std::string& command = block.getParam("command");
    bool* request = command == "rclick"    ? &rclickRequested
                    : command == "hide"    ? &hideRequested
                    : command == "backlog" ? &backlogRequested
                                           : nullptr;
    if (request != nullptr) {
        *request = true;
        // A wait of one frame: the frame update serves the request like the key it stands for. The wait must
        // have an end time, or no frame would end it.
        CCaret::SWaitFor waitFor;
        waitFor.waitUntil = getMilliseconds();
        beginWait(TimedWait, &waitFor);
    } else if (command == "automode") {
        setAutoMode(block.isParamOn("mode", true), true);
    } else if (command == "skip") {
        setCommandSkip(block.isParamOn("mode", !commandSkip), true);
    } else if (command == "fullscreen") {
        toggleFullscreen(false);
    } else if (command == "minimize" && window != nullptr && window->getHandle() != nullptr) {
        if (window->getHandle()->isMinimized()) {
            window->getHandle()->restore();
        } else {
            window->getHandle()->minimize();
        }
    }
}

}  // namespace velmora
