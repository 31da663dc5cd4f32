// Tags that steer the interpreter and reach outside the script: the parser's internal jump, "tag", "stop",
// "jump", "call", "return", "exit", plug-in calls, the debugging tags, the window title, opening a web page,
// and the names that are accepted silently.
#include <cstdint>

#include "app/CGameWindow.h"
#include "app/CVelmoraTouch.h"
#include "app/Clock.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemServices.h"
#include "foundation/TextConversion.h"
#include "net/CDebugActor.h"
#include "net/CProcessCommunication.h"
#include "net/CServerSocket.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"

namespace velmora {

namespace {

const char kBadParameters[] = "パラメータが不正です。";
// The token is what lets the author's tools run Lua and write files through the server: it is logged only
// once this server listens, never while another program may hold the port.
const char kDebugServerStarted[] = "デバッグサーバ http://127.0.0.1:%d/ トークン %s";
const char kDebugServerFailed[] = "デバッグサーバを開始できません: ポート %d (%d,%d)";
const char kDebugChannelName[] = "Velmora_Debug";

// Why a plug-in gave no answer, told with the plug-in's name (and the function's, where it is missing);
// null when it answered, be it with nothing.
const char* pluginFailureMessage(EPluginFailure failure) {
    switch (failure) {
        case EPluginFailure::None:
            return nullptr;
        case EPluginFailure::Outside:
            return "プラグインはゲームフォルダの中から相対パスで指定してください。(%s)";
        case EPluginFailure::NotFound:
            return "プラグインが見つかりません。(%s)";
        case EPluginFailure::NotLoaded:
            return "プラグインを読み込めませんでした。(%s)";
        case EPluginFailure::NoFunction:
            return "プラグインに関数がありません。(%s %s)";
        case EPluginFailure::NoDelete:
            return "プラグインに Delete 関数がないため、答えを受け取れません。(%s)";
    }
    return nullptr;
}

// Ports the debug server may listen on: above the system's, below the dynamic range.
constexpr int kFirstServerPort = 1024;
constexpr int kLastServerPort = 49151;

}  // namespace

void CVelmora::registerFlowTags() {
    addTag(kGotoTag, &CVelmora::tagGoto);
    addTag("tag", &CVelmora::tagTag);
    addTag("stop", &CVelmora::tagStop);
    addTag("jump", &CVelmora::tagJump);
    addTag("call", &CVelmora::tagCall);
    addTag("return", &CVelmora::tagReturn);
    addTag("exit", &CVelmora::tagExit);
    addTag("callnative", &CVelmora::tagCallnative);
    addTag("debug", &CVelmora::tagDebug);
    addTag("debugprint", &CVelmora::tagDebugprint);
    addTag("debugreload", &CVelmora::tagDebugreload);
    addTag("caption", &CVelmora::tagCaption);
    addTag("openbrowser", &CVelmora::tagOpenbrowser);
    for (const char* name : {"lua", "statusbar", "vibrate", "appreview", "trophy"}) {
        addTag(name, &CVelmora::tagAccepted);
    }
}

void CVelmora::tagGoto(CScriptBlock& block, bool) { caret.index = block.getIntParam(kJumpIndexParam); }

void CVelmora::tagAccepted(CScriptBlock&, bool) {}

void CVelmora::tagTag(CScriptBlock& block, bool replaying) {
    std::vector<std::string> pieces;
    if (splitTextEscaped(block.getParam("data").c_str(), pieces, ",", "\\", textEncoding,
                         1 + 2 * kMaxBuiltParams)) {
        logBlock(LogError, &block, kTooManyParameters, kMaxBuiltParams);
        return;
    }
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
    // The text before a stop (a choice screen, say) appears as it would before a click wait.
    showPendingText();
    // Entering Stopped saves (unless skipping) and ends the long-press wait of the touch input.
    beginWait(Stopped);
    if (stopAutoModeByStop) {
        setAutoMode(false, false);
    }
}

void CVelmora::tagJump(CScriptBlock& block, bool) {
    // A script whose load a request to end stopped is not missing.
    if (jumpTo(block.getParam("label"), block.getParam("file")) && !scriptLoadStopped) {
        logBlock(LogError, &block, kPlaceNotFound);
    }
}

void CVelmora::tagCall(CScriptBlock& block, bool) {
    if (callStack.size() >= kMaxCallDepth) {
        logBlock(LogError, &block, kCallTooDeep, kMaxCallDepth);
        return;
    }
    if (callScript(block.getParam("file"), block.getParam("label"), false) && !scriptLoadStopped) {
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
    saveData->stopServerExchange();
    touch->setLongPressEnabled(false);
    variables->setInt("s.status.fullscreenatexit", window != nullptr && window->isFullscreen() ? 1 : 0);
    saveData->beginEnd();
    saveData->save(false, true, "");
}

// The plug-in is a shared object of the game folder; its text answer (empty on any failure) goes into the
// variable named by "result".
void CVelmora::tagCallnative(CScriptBlock& block, bool) {
    const std::string& module = block.getParam("module");
    const std::string& method = block.getParam("method");
    EPluginFailure failure = EPluginFailure::None;
    variables->setString(block.getParam("result"),
                         callPlugin(module, method, block.getParam("param"), &failure));
    if (const char* message = pluginFailureMessage(failure)) {
        logBlock(LogError, &block, message, module.c_str(), method.c_str());
    }
}

void CVelmora::tagDebug(CScriptBlock& block, bool) {
    if (block.hasParam("mode")) {
        debugMode = block.getIntParam("mode");
    }
    if (block.hasParam("level")) {
        debugLevel = block.getIntParam("level");
    }
    // The outside debugger must be running already: the channel is looked for once and kept, found or not.
    // Any "debug" tag looks for it while the mode is 2, also one that only changes the level.
    if (debugMode == 2 && !debugChannel) {
        debugChannel = std::make_shared<CProcessCommunication>(*ipcSystem, kDebugChannelName, 0);
    }
    if (block.hasParam("server")) {
        int port = static_cast<int>(static_cast<uint16_t>(block.getIntParam("server")));
        if (port >= kFirstServerPort && port <= kLastServerPort) {
            // One token for the whole run, so a tool keeps working when a script moves the server.
            std::string token =
                debugActorFactory ? debugActorFactory->getToken() : CDebugActorFactory::makeToken();
            debugActorFactory =
                std::make_shared<CDebugActorFactory>(this, block.getParam("server_root"), port, token);
            debugServer =
                std::make_shared<CServerSocket>(*socketSystem, getProcessClock(), debugActorFactory, port);
            // The server reports at a later poll, when another script may be running: the report names
            // this tag's own file and line.
            CScriptBlock at = block;
            if (at.line > 0) {
                at.file = caret.file;
                at.line = -at.line;
            }
            debugServer->setStateListener([this, at, port, token](bool listening, int location, int error) {
                if (listening) {
                    logBlock(LogError, &at, kDebugServerStarted, port, token.c_str());
                } else {
                    logBlock(LogError, &at, kDebugServerFailed, port, location, error);
                }
            });
        }
    }
}

void CVelmora::tagDebugprint(CScriptBlock& block, bool) {
    log(block.getIntParam("level"), "%s(%d): %s", caret.file.c_str(), block.line,
        block.getParam("data").c_str());
}

void CVelmora::tagDebugreload(CScriptBlock& block, bool) {
    debugReload(block.isParamOn("dialog", true));
}

// The window takes its title in UTF-8 whatever the game's encoding.
void CVelmora::tagCaption(CScriptBlock& block, bool) {
    if (window != nullptr && window->getHandle() != nullptr) {
        window->getHandle()->setTitle(encodingToUtf8(block.getParam("data"), textEncoding));
    }
}

// Web and mail addresses and existing documents go to the desktop's opener, never through a shell; only a
// program of the game folder is started itself. A refusal or failure is ignored.
void CVelmora::tagOpenbrowser(CScriptBlock& block, bool) {
    shellExecute(encodingToUtf8(block.getParam("url"), textEncoding), std::string(), false, false, nullptr);
}

}  // namespace velmora
