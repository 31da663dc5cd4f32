// Tags that steer the interpreter: the parser's internal jump, "tag", "stop", "jump", "call", "return",
// "exit", the debugging tags that need no outside service, and the names that are accepted silently.
#include "app/CGameWindow.h"
#include "app/CVelmoraTouch.h"
#include "foundation/StringUtils.h"
#include "foundation/Numbers.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"

namespace velmora {

namespace {

const char kPlaceNotFound[] = "指定された場所は見つかりません。";
const char kBadParameters[] = "パラメータが不正です。";

}  // namespace

void CVelmora::registerFlowTags() {
    addTag(kGotoTag, &CVelmora::tagGoto);
    addTag("tag", &CVelmora::tagTag);
    addTag("stop", &CVelmora::tagStop);
    addTag("jump", &CVelmora::tagJump);
    addTag("call", &CVelmora::tagCall);
    addTag("return", &CVelmora::tagReturn);
    addTag("exit", &CVelmora::tagExit);
    addTag("debugprint", &CVelmora::tagDebugprint);
    addTag("debugreload", &CVelmora::tagDebugreload);
    for (const char* name : {"lua", "statusbar", "vibrate", "appreview", "trophy"}) {
        addTag(name, &CVelmora::tagAccepted);
    }
}

void CVelmora::tagGoto(CScriptBlock& block, bool) { caret.index = atoi32(block.getParam(kJumpIndexParam).c_str()); }

void CVelmora::tagAccepted(CScriptBlock&, bool) {}

void CVelmora::tagTag(CScriptBlock& block, bool replaying) {
    std::vector<std::string> pieces;
    splitTextEscaped(block.getParam("data").c_str(), pieces, ",", "\\", textEncoding);
    if (pieces.size() % 2 == 0) {
        logBlock(LogError, &block, kBadParameters);
        return;
    }
    CScriptBlock built(pieces[0], 0);
    for (size_t i = 1; i + 1 < pieces.size(); i += 2) {
        built.params[pieces[i]] = pieces[i + 1];
    }
    executeTag(replaying, std::move(built));
}

void CVelmora::tagStop(CScriptBlock&, bool) {
    if (caret.status != Dead) {
        caret.setStatusDirect(Stopped);
        touch->setLongPressEnabled(false);
        if (!isSkipping()) {
            saveData->save(false, false, autosaveMode == 2 ? "autosave.dat" : "");
        }
    }
    if (stopAutoModeByStop) {
        setAutoMode(false, false);
    }
}

void CVelmora::tagJump(CScriptBlock& block, bool) {
    if (jumpTo(block.getParam("label"), block.getParam("file"))) {
        logBlock(LogError, &block, kPlaceNotFound);
    }
}

void CVelmora::tagCall(CScriptBlock& block, bool) {
    if (callScript(block.getParam("file"), block.getParam("label"), false)) {
        logBlock(LogError, &block, kPlaceNotFound);
    }
}

void CVelmora::tagReturn(CScriptBlock& block, bool replaying) {
    if (returnFromCall()) {
        tagExit(block, replaying);
    }
}

void CVelmora::tagExit(CScriptBlock&, bool) {
    if (caret.status == Dead) {
        return;
    }
    caret.setStatusDirect(Exit);
    touch->setLongPressEnabled(false);
    variables->setInt("s.status.fullscreenatexit", window != nullptr && window->isFullscreen() ? 1 : 0);
    saveData->save(false, true, "");
}

void CVelmora::tagDebugprint(CScriptBlock& block, bool) {
    log(atoi32(block.getParam("level").c_str()), "%s(%d): %s", caret.file.c_str(), block.line,
        block.getParam("data").c_str());
}

void CVelmora::tagDebugreload(CScriptBlock& block, bool) {
    debugReload(!(block.hasParam("dialog") && block.getParam("dialog") == "0"));
}

}  // namespace velmora
