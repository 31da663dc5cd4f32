// The per-frame update: services, mode keys and the script loop; and the window's events.
#include <algorithm>

#include "app/CFps.h"
#include "app/CGameWindow.h"
#include "app/CVelmoraInput.h"
#include "app/CVelmoraKeyConfig.h"
#include "app/CVelmoraTouch.h"
#include "app/Clock.h"
#include "foundation/CSerializer.h"
#include "foundation/LocalText.h"
#include "foundation/SystemServices.h"
#include "foundation/TextConversion.h"
#include "graphics/CStage.h"
#include "graphics/CSurface.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "graphics/tween/TweenRegistry.h"
#include "graphics/ui/CDialog.h"
#include "graphics/ui/CTextField.h"
#include "lua/CLua.h"
#include "media/CAudioMixer.h"
#include "media/CSoundManager.h"
#include "media/video/CVideo.h"
#include "net/CProcessCommunication.h"
#include "net/CServerSocket.h"
#include "net/CVelmoraHttp.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"
#include "text/CBackLog.h"
#include "text/CLinkableTextLayer.h"

namespace velmora {

namespace {

// Key roles the frame update reads.
enum ERole {
    RoleAdvance = 0,
    RoleRclickOpen = 1,
    RoleRclickLeave = 2,
    RoleHide = 3,
    RoleShow = 4,
    RoleBacklogOpen = 5,
    RoleBacklogClose = 6,
    RoleBacklogBack = 7,
    RoleBacklogForward = 8,
    RoleAutoOn = 9,
    RoleAutoOffByClick = 10,
    RoleAutoOff = 11,
    RoleSkipOn = 12,
    RoleSkipOff = 13,
    RoleControlSkip = 14,
    RoleAvoidOn = 15,
    RoleAvoidOff = 16,
};

constexpr int kKeyF5 = 116;

// A frame that runs this many blocks (those run inside others too) without reaching a wait hands the rest
// to the next frame, so that a script looping on itself never freezes the window.
constexpr unsigned kBlocksPerFrameLimit = 1u << 17;
// What a load or a reset (a rebuild of the whole engine) counts against that budget: a frame runs at most
// two, so a slot whose saved position is its own load keeps loading frame by frame while the window draws
// and hears a close, instead of loading again and again inside one frame.
constexpr unsigned kRebuildBlockCost = kBlocksPerFrameLimit / 2;

const char kNoBacklogLayer[] = "バックログを表示するメッセージレイヤーがありません。(%s)";
const char kReloadCaption[] = "デバッグ";
const char kReloadText[] =
    "読み込み済みのスクリプトを全て破棄し、\n現在のスクリプトを再読み込みしました。\n"
    "スクリプトを編集した場合は、\n実行位置がずれることによって、\n異常な動作になることがあります。";

}  // namespace

bool CVelmora::isFrameOverdue() const {
    return getMilliseconds() - frameWorkStart > kMaxFrameWorkMilliseconds;
}

bool CVelmora::isRoleDecided(int role) const {
    return keyConfig->isRoleDecided(role);
}

void CVelmora::update(uint32_t now) {
    // The global files that saves of this frame asked for go to the writer once, as the frame ends.
    struct SCommitGlobals {
        CSaveData& data;
        ~SCommitGlobals() { data.commitGlobals(); }
    } commitGlobals{*saveData};
    // The sounds this frame starts and stops are heard together once it is over: a sound and the movie
    // after it begin in one mix, however long the movie's first picture and sound take to decode.
    struct SSoundFrame {
        CAudioMixer& mixer;
        explicit SSoundFrame(CAudioMixer& frameMixer) : mixer(frameMixer) { mixer.beginFrame(); }
        ~SSoundFrame() { mixer.endFrame(); }
    } soundFrame{*soundMixer};
    frameWorkStart = getMilliseconds();
    ++frameCount;
    frameTime = now;
    // Whether the loaded scene shows is known where the loaded script first waits: a load that worked past
    // the frame's budget leaves the script's own flip to a later frame.
    if (loadShowingNothing && caret.status != Running && caret.status != Dead) {
        warnIfLoadedSceneHidden();
    }
    // Tweens first: what their finish functions start or end is seen by the rest of the frame.
    updateTweens(now);

    if (caret.status != DialogWait) {
        touch->update();
        input->update(now);
    }
    stage->update();
    clickTakenThisFrame = false;
    rolloverTakenThisFrame = false;
    {
        // Held here: an end callback may replace the groups.
        std::shared_ptr<CSoundManager> bgm = bgmManager, se = seManager;
        bgm->update();
        se->update();
        soundMixer->update();
    }
    if (debugMode == 2 && debugChannel) {
        if (!memoryLog.empty()) {
            debugChannel->send(memoryLog.c_str(), memoryLog.size() + 1);
            memoryLog.clear();
        }
        debugChannel->poll();
    }
    if (debugServer) {
        // Lua posted to the server runs inside the poll and may replace the server; this one lives on
        // until its poll has returned.
        std::shared_ptr<CServerSocket> server = debugServer;
        server->poll();
    }
    // Calls deferred while these run wait for the next frame.
    saveData->reportFailedWrites();
    settleHeldWaits();
    std::vector<std::function<void()>> calls;
    calls.swap(deferredCalls);
    // Tags that waited for an exchange with a save server to end before they read its file.
    if (!blocksAfterExchange.empty() && !saveData->isServerExchangeRunning()) {
        std::vector<CScriptBlock> blocks;
        blocks.swap(blocksAfterExchange);
        for (CScriptBlock& block : blocks) {
            calls.emplace_back([this, block = std::move(block)] { executeTag(false, block); });
        }
    }
    {
        // The frame's safe point: loads and resets asked for here run at once.
        CRestoreScope scope(*this, true);
        for (auto& call : calls) {
            call();
        }
        callLuaHook(OnEnterFrame, "[Lua] onEnterFrame %s: %s");
    }
    // Limits met outside a tag (by drawing, the loader thread, the calls above) are the frame's: the
    // script's tags report their own.
    if (stage->takeSurfaceRefusals()) {
        log(LogError, kSurfacesTooLarge, kMaxSurfaceMiB);
    }
    logLimitNotes(nullptr);
    applyVolumes();
    if (cursorAutoHideDelay != 0 && cursorAutoHideStart != 0 &&
        now - cursorAutoHideStart >= cursorAutoHideDelay) {
        if (window != nullptr) {
            while (window->getWindowSystem().showCursor(false) >= 0) {
            }
        }
        cursorAutoHideStart = 0;
    }

    // Mode keys: each one that acts ends the frame.
    if (autoMode && isRoleDecided(stopAutoModeByClick ? RoleAutoOffByClick : RoleAutoOff)) {
        setAutoMode(false, false);
        return;
    }
    if (commandSkip && isRoleDecided(RoleSkipOff)) {
        setCommandSkip(false, false);
        return;
    }
    bool controlHeld = keyConfig->isRoleDown(RoleControlSkip);
    if (!controlSkip && controlHeld) {
        setControlSkip(true, false);
    } else if (controlSkip && !controlHeld) {
        setControlSkip(false, false);
    }
    if (!avoidFile.empty()) {
        if (!avoiding && isRoleDecided(RoleAvoidOn)) {
            setAvoid(true);
            return;
        }
        if (avoiding) {
            if (isRoleDecided(RoleAvoidOff)) {
                setAvoid(false);
            }
            return;
        }
    }
    runScriptLoop(now);
}

bool CVelmora::stopStepForEnd() {
    stepStopped = stepStopped || isEndRequested();
    return stepStopped;
}

void CVelmora::runScriptLoop(uint32_t now) {
    bool ran = false;
    unsigned blocks = 0;
    uint32_t boots = bootCount;
    for (;;) {
        if (ran && debugSkipTarget == 0) {
            return;
        }
        EStep step = EStep::Repeat;
        switch (caret.status) {
            case Running: {
                // A request to end stops the script where it is: the main loop takes it next, and the
                // orderly end saves this very place.
                if (isEndRequested()) {
                    return;
                }
                // One block runs at least, so that the script moves on however long the rest of the frame
                // takes.
                if (++blocks > kBlocksPerFrameLimit || (blocks > 1 && isFrameOverdue())) {
                    return;
                }
                // A frame that runs long does not hold back the global files a save asked for.
                saveData->commitGlobalsWhenLate();
                const size_t dispatched = dispatchCount;
                step = stepRunning(ran);
                // Blocks that ran inside this one ("tag", Lua's "tag") count against the frame as well.
                const size_t inner = dispatchCount - dispatched;
                if (inner > 1) {
                    blocks =
                        static_cast<unsigned>(std::min<size_t>(blocks + (inner - 1), kBlocksPerFrameLimit));
                }
                break;
            }
            case ClickWait:
            case Stopped:
            case TimedWait:
                step = stepWaiting(now, ran);
                break;
            case TransitionWait:
                if (isRoleDecided(RoleAdvance) || isSkipping()) {
                    // Finished, its end flips and releases the wait it started, and no other; a transition
                    // whose tween is gone ends here.
                    const uint32_t token = caret.waitToken;
                    finishTween(transitionTweenId);
                    if (caret.status == TransitionWait && caret.waitToken == token) {
                        stage->flip();
                        restoreStatus();
                    }
                    variables->setInt("s.clickskip", 1);
                }
                ran = true;
                break;
            case HideMode:
                if (isRoleDecided(RoleShow)) {
                    leaveHideMode();
                }
                ran = true;
                // No skip resolves a mode: a debug skip waits for it frame by frame.
                step = debugSkipTarget != 0 && caret.status == HideMode ? EStep::EndFrame : EStep::Repeat;
                break;
            case BacklogMode:
                if (isRoleDecided(RoleBacklogClose) ||
                    backLog->scrollPage(isRoleDecided(RoleBacklogBack), isRoleDecided(RoleBacklogForward))) {
                    leaveBacklogMode();
                }
                ran = true;
                step = debugSkipTarget != 0 && caret.status == BacklogMode ? EStep::EndFrame : EStep::Repeat;
                break;
            case VideoWait:
                if (!stage->isVideoActive()) {
                    restoreStatus();
                } else if ((videoSkipMode == 1 && (isRoleDecided(RoleAdvance) || isSkipping())) ||
                           (videoSkipMode == 2 && isRoleDecided(RoleRclickOpen))) {
                    stage->stopVideo();
                    restoreStatus();
                    variables->setInt("s.clickskip", 1);
                }
                ran = true;
                step = debugSkipTarget != 0 && caret.status == VideoWait ? EStep::EndFrame : EStep::Repeat;
                break;
            case HttpWait:
                if (isHttpWaitOver()) {
                    restoreStatus();
                }
                ran = true;
                step = debugSkipTarget != 0 && caret.status == HttpWait ? EStep::EndFrame : EStep::Repeat;
                break;
            case WriteWait:
                // Its end goes on with the script in the same frame.
                if (isSaveWaitOver(true)) {
                    restoreStatus();
                } else {
                    ran = true;
                }
                step = debugSkipTarget != 0 && caret.status == WriteWait ? EStep::EndFrame : EStep::Repeat;
                break;
            case ServerWait:
                // The exchange runs on a thread of its own; its end goes on with the script in the same frame.
                if (isServerWaitOver()) {
                    restoreStatus();
                } else {
                    ran = true;
                }
                step = debugSkipTarget != 0 && caret.status == ServerWait ? EStep::EndFrame : EStep::Repeat;
                break;
            case Exit:
                return;
            default:
                // DialogWait, Dead and any other value: a completion handler ends them, never the loop.
                return;
        }
        if (step == EStep::EndFrame) {
            return;
        }
        if (bootCount != boots) {
            const uint32_t rebuilds = bootCount - boots;
            blocks = rebuilds >= 2 ? kBlocksPerFrameLimit
                                   : std::min(blocks + kRebuildBlockCost, kBlocksPerFrameLimit);
            boots = bootCount;
        }
    }
}

bool CVelmora::isSaveWaitOver(bool withinFrame) {
    if (!waitWriteFile.empty()) {
        // The writer is the engine's own: a small slot is written while its tag's frame would idle anyway, and
        // the script goes on in that frame. A larger one leaves the frames to go on, never held longer.
        const uint32_t worked = getMilliseconds() - frameWorkStart;
        const uint32_t rest = withinFrame && frameCount == waitWriteFrame && worked < frameMilliseconds
                                  ? frameMilliseconds - worked
                                  : 0;
        if (!saveData->waitForWrite(waitWriteFile, rest)) {
            return false;
        }
        waitWriteFile.clear();
    }
    return true;
}

bool CVelmora::isServerWaitOver() {
    // Once the game is asked to end, the end stops the exchange and tells how it ended (onWindowDestroyed):
    // the script waits on meanwhile, so that the autosave keeps it where it waits.
    if (isEndRequested()) {
        return false;
    }
    // Tags waiting to read a file after the exchange run at the frame's safe point: the script waits for
    // them too.
    return saveData->pollServerExchange() && blocksAfterExchange.empty();
}

bool CVelmora::isHttpWaitOver() {
    if (variables->getInt("s.http.cancel") != 0) {
        http->dropSocket();
        return true;
    }
    if (!http->hasSocket()) {
        return true;
    }
    // Its end is seen at the next look, a frame later.
    http->poll();
    return false;
}

void CVelmora::settleHeldWaits() {
    // Each of the engine's waits ends when its work does, also under a later wait (a Lua hook's exchange
    // around a save, say): the script goes back to the later one's way back when that one ends.
    if (caret.status != WriteWait && caret.holds(WriteWait) && isSaveWaitOver(false)) {
        endWaitOf(WriteWait);
    }
    if (caret.status != HttpWait && caret.holds(HttpWait) && isHttpWaitOver()) {
        endWaitOf(HttpWait);
    }
    // An exchange that the script no longer waits for (a window button's handler moved it on) ends all the
    // same, with its outcome in "s.result".
    if (caret.status != ServerWait && isServerWaitOver() && caret.holds(ServerWait)) {
        endWaitOf(ServerWait);
    }
}

CVelmora::EStep CVelmora::stepRunning(bool& ran) {
    if (!caret.pendingBlocks.empty()) {
        CScriptBlock block = std::move(caret.pendingBlocks.front());
        caret.pendingBlocks.erase(caret.pendingBlocks.begin());
        CRestoreScope scope(*this, true);
        dispatchBlock(false, block);
    } else {
        if (currentScript == nullptr || caret.file != currentScriptFile) {
            auto script = caret.file.empty() ? scriptCache.end() : scriptCache.find(caret.file);
            currentScript = script == scriptCache.end() ? nullptr : &script->second;
            currentScriptFile = caret.file;
        }
        if (currentScript == nullptr || caret.index < 0 ||
            static_cast<size_t>(caret.index) >= currentScript->size()) {
            if (returnFromCall()) {
                setStatus(Exit);
                return EStep::EndFrame;
            }
            return EStep::Repeat;
        }
        const auto index = static_cast<size_t>(caret.index);
        static const CName alreadyReadTag("alreadyread");
        if (alreadyReadEnabled && currentScript->nameAt(index) != alreadyReadTag) {
            if (!readMarks.isRead(caret.file, caret.index)) {
                if (!skipUnread) {
                    const std::string file = caret.file;
                    const int position = caret.index;
                    // An unread block stops a command skip; its handler may move the caret.
                    setCommandSkip(false, false);
                    if (caret.file.empty() || caret.file != file || caret.index != position) {
                        return EStep::Repeat;
                    }
                }
                if (!readMarks.mark(caret.file, caret.index) && readMarks.takeRefusal()) {
                    const CScriptBlock unmarked = currentScript->at(index);
                    logBlock(LogError, &unmarked, CReadMarks::kTooManyBlocks, CReadMarks::kMaxIndex + 1);
                }
                if (lastBlockAlreadyRead) {
                    variables->setInt("s.status.alreadyread", 0);
                    lastBlockAlreadyRead = false;
                }
            } else if (!lastBlockAlreadyRead) {
                variables->setInt("s.status.alreadyread", 1);
                lastBlockAlreadyRead = true;
            }
        }
        // Handlers work on a copy, so the cached script never changes; the copy views the script's storage
        // until a handler changes it.
        currentScript->load(index, runningBlock);
        runningIndex = index;
        ++caret.index;
        scriptLoadStopped = false;
        stepStopped = false;
        runBlockAgain = false;
        CRestoreScope scope(*this, true);
        dispatchBlock(false, runningBlock);
        // A jump or call whose script a request to end stopped loading, or a step it stopped, did not
        // happen: the caret stays on it, so that a game resumed from the orderly end's autosave makes it
        // again. So does a block that waits before it does its work.
        if ((scriptLoadStopped || stepStopped || runBlockAgain) && caret.file == currentScriptFile &&
            caret.index == static_cast<int>(index) + 1) {
            caret.index = static_cast<int>(index);
        }
        runBlockAgain = false;
    }
    if (caret.status == Exit) {
        return EStep::EndFrame;
    }
    // The engine's own waits are looked at once, within the frame: a save whose slot is written meanwhile, an
    // exchange refused at once, costs no frame.
    if (caret.status != Running && caret.status != WriteWait && caret.status != ServerWait) {
        ran = true;
    }
    return EStep::Repeat;
}

bool CVelmora::handleWaitInput(bool& ran, EStep& step) {
    // Push handlers; a handler may change the tables, so walk copies.
    for (int pass = 0; pass < 2; ++pass) {
        const std::map<int, CScriptBlock> handlers = pass == 0 ? pushHandlers : pushRepeatHandlers;
        for (const auto& [key, target] : handlers) {
            bool fired = pass == 0 ? input->isDecide(key) : input->isPush(key);
            if (fired && !dispatchEvent(target)) {
                step = EStep::EndFrame;
                return true;
            }
        }
    }
    if (screenDirection != previousScreenDirection) {
        variables->setInt("s.status.screendirection", screenDirection);
        variables->setInt("s.status.screendirectionprevious", previousScreenDirection);
        previousScreenDirection = screenDirection;
        if (!dispatchEvent(onDirectionChange)) {
            step = EStep::Repeat;
            return true;
        }
    }
    // No script line asked for the right-click script: the log names it, what of it was missing and the label
    // it lacks. A load stopped by a request to end is no slip.
    const auto logRclickMiss = [this](const std::string& file, const char* why, const char* label) {
        if (!scriptLoadStopped) {
            log(LogError, "%s", localText(textEncoding, "%s: %s%s", file, ours(why), ours(label)).c_str());
        }
    };
    const char* why = kPlaceNotFound;
    if (inRclick) {
        if (isRoleDecided(RoleRclickLeave) || rclickRequested) {
            rclickRequested = false;
            while (rclickDepth > 0 && !returnFromCall()) {
            }
            // The name the jump looks in: the script it loads may name another right-click script.
            const std::string file = rclickFile;
            if (jumpTo("leave", file, &why)) {
                // Without its "leave" label the right-click script cannot end; leave it where it is
                // rather than trying again and again within the frame.
                logRclickMiss(file, why, "(*leave)");
                ran = true;
            }
            step = EStep::Repeat;
            return true;
        }
    } else if ((rclickAllowed && isRoleDecided(RoleRclickOpen)) || rclickRequested) {
        rclickRequested = false;
        if (caret.file != rclickFile) {
            const std::string file = rclickFile;
            if (callScript(file, "", false, &why)) {
                logRclickMiss(file, why, "");
                ran = true;
            } else {
                inRclick = true;
                rclickDepth = 0;
            }
            step = EStep::Repeat;
            return true;
        }
    }
    if (!inRclick && ((hideAllowed && isRoleDecided(RoleHide)) || hideRequested)) {
        hideRequested = false;
        enterHideMode();
        step = EStep::EndFrame;
        return true;
    }
    if (!inRclick && ((backlogAllowed && isRoleDecided(RoleBacklogOpen)) || backlogRequested)) {
        backlogRequested = false;
        enterBacklogMode();
        step = EStep::EndFrame;
        return true;
    }
    if (isRoleDecided(RoleAutoOn)) {
        setAutoMode(true, false);
        ran = true;
        step = EStep::Repeat;
        return true;
    }
    if (isRoleDecided(RoleSkipOn)) {
        setCommandSkip(true, false);
        ran = true;
        step = EStep::Repeat;
        return true;
    }
    if (debugMode != 0 && input->isDecide(kKeyF5)) {
        debugReload(true);
    }
    return false;
}

bool CVelmora::isWaitOver(uint32_t now) {
    (void)now;
    if (caret.waitFor.waitText) {
        return isTextAppearDone();
    }
    if (caret.waitFor.waitTextClear) {
        return isTextClearDone();
    }
    if (caret.waitFor.waitSe) {
        return seManager->getState(caret.waitFor.waitSeId) == ESoundPlayerState::Stopped;
    }
    if (caret.waitFor.waitVideo) {
        auto layer = std::dynamic_pointer_cast<CVelmoraLayer>(
            stage->getRoot()->findChild(caret.waitFor.waitVideoLayer));
        return layer == nullptr || !layer->isVideoPlaying();
    }
    return false;
}

CVelmora::EStep CVelmora::stepWaiting(uint32_t now, bool& ran) {
    if (debugSkipTarget != 0) {
        if (caret.index >= debugSkipTarget || caret.status == Stopped) {
            endDebugSkip();
            return EStep::EndFrame;
        }
        if (caret.status == TimedWait) {
            endScriptWait();
            return EStep::Repeat;
        }
    }
    if (caret.status == ClickWait || caret.status == Stopped) {
        EStep step = EStep::Repeat;
        if (handleWaitInput(ran, step)) {
            return step;
        }
    }
    if (caret.status == ClickWait) {
        if (isRoleDecided(RoleAdvance) || isSkipping()) {
            if (isTextAppearDone()) {
                if (caret.waitFor.hasWaitFlag()) {
                    variables->setInt("s.clickskip", 1);
                }
                endScriptWait();
                return EStep::Repeat;
            }
            completeTextAppear();
            variables->setInt("s.clickskip", 1);
        }
        if (!caret.waitFor.hasWaitFlag() && isTextAppearDone()) {
            showClickWaitGlyph();
            if (caret.waitFor.waitUntil == 0 && autoMode) {
                caret.waitFor.waitUntil = now + static_cast<uint32_t>(variables->getInt("s.automodewait"));
                if (caret.waitFor.waitUntil == 0) {
                    caret.waitFor.waitUntil = 1;
                }
            }
        }
    }
    // The time is over once now has passed waitUntil (compared across the clock's wrap).
    if (caret.waitFor.waitUntil != 0 && static_cast<int32_t>(now - caret.waitFor.waitUntil) > 0) {
        bool syncPlaying = false;
        if (autoMode) {
            for (const std::string& channel : autoModeSyncChannels) {
                auto found = seChannels.find(channel);
                if (found != seChannels.end() &&
                    seManager->getState(found->second) == ESoundPlayerState::PlayingOnce) {
                    syncPlaying = true;
                }
            }
        }
        if (!syncPlaying) {
            endScriptWait();
            return EStep::Repeat;
        }
    }
    if (caret.waitFor.hasWaitFlag() && isWaitOver(now)) {
        endScriptWait();
        return EStep::Repeat;
    }
    ran = true;
    return EStep::Repeat;
}

void CVelmora::endScriptWait() {
    if (caret.heldWaits.empty()) {
        setStatus(Running);
        return;
    }
    // What the script's return to Running does, for this wait alone; the wait it interrupted comes back
    // with what it waits for.
    const bool leftClickWait = caret.status == ClickWait;
    caret.waitFor = CCaret::SWaitFor();
    hideClickWaitGlyph();
    restoreStatus();
    if (leftClickWait) {
        callLuaHook(OnClickWaitOut, "[Lua] onClickWaitOut %s: %s");
    }
}

void CVelmora::endDebugSkip() {
    debugSkipTarget = 0;
    // The scene is rebuilt from the states recorded while the skip ran.
    CSerializer record;
    record.setSequential(true);
    saveData->writeSlotRecord(record, true);
    CSerializer reader;
    reader.setSequential(true);
    reader.beginRead(0, record.finish());
    saveData->readSlotRecord(reader);
    callLuaHook(OnDebugSkipOut, "[Lua] luaOnDebugSkipOut %s: %s");
}

void CVelmora::debugReload(bool showDialog) {
    scriptCache.clear();
    scriptIdentities.clear();
    currentScript = nullptr;
    lastLabels = nullptr;
    // The carets' file names stay as they are: loading may not rename them.
    std::vector<std::string> files;
    for (const CCaret& saved : callStack) {
        files.push_back(saved.file);
    }
    files.push_back(caret.file);
    for (std::string& file : files) {
        if (!file.empty()) {
            loadScript(file);
        }
    }
    if (showDialog && window != nullptr) {
        window->getWindowSystem().showMessageBox(kReloadText, kReloadCaption, kMessageBoxPlain,
                                                 window->getHandle());
    }
}

void CVelmora::enterView(STATUS view, const std::set<std::string>& hiddenLayers) {
    // Entering the view's status announces it (onHideIn, onBacklogIn).
    beginWait(view);
    stage->getRoot()->suspendDragging(true);
    for (const std::string& path : hiddenLayers) {
        fadeOutLayer(path);
    }
    hideClickWaitGlyph();
}

void CVelmora::leaveView(const std::set<std::string>& hiddenLayers) {
    restoreStatus();
    stage->getRoot()->suspendDragging(false);
    for (const std::string& path : hiddenLayers) {
        fadeInLayer(path);
    }
}

void CVelmora::enterHideMode() {
    enterView(HideMode, hideLayers);
    hideMessageText();
}

void CVelmora::leaveHideMode() {
    leaveView(hideLayers);
    showMessageText();
}

void CVelmora::enterBacklogMode() {
    // The backlog view opens only on an existing backlog message layer and with at least one stored page.
    auto shown = stage->messageLayers.find(backlogLayer);
    const auto layer = shown == stage->messageLayers.end()
                           ? nullptr
                           : std::dynamic_pointer_cast<CLinkableTextLayer>(shown->second.first);
    if (layer == nullptr) {
        if (backLog->getPageCount() != 0) {
            log(LogWarning, kNoBacklogLayer, backlogLayer.c_str());
        }
        return;
    }
    // The game's own text leaves while the backlog shows, unless the backlog shows on that very layer.
    CLinkableTextLayer* text = getTextLayer();
    const bool ownLayer = text == layer.get();
    if (ownLayer) {
        linksOnBeforeHiding = text->hasEnabledLinks();
    }
    // The layer's own style is the one its font stack gives it, whatever a page shown before left on it.
    auto stack = fontStacks.find(backlogLayer);
    const CTextLayerProperty& ownStyle =
        stack != fontStacks.end() && !stack->second.empty() ? stack->second.back() : layer->property;
    if (!backLog->open(layer, ownStyle)) {
        linksOnBeforeHiding = false;
        return;
    }
    enterView(BacklogMode, backlogHideLayers);
    for (const std::string& path : backlogHideLayers) {
        if (stage->getRoot()->findChild(path) == nullptr) {
            log(LogWarning, "%s", localText(textEncoding, "%s(%s)", ours(kLayerNotFound), path).c_str());
        }
    }
    if (!ownLayer) {
        hideMessageText();
    }
    auto icon = backlogIcons.find(currentMessageLayer);
    if (icon != backlogIcons.end() && icon->second.flag && !icon->second.layer.empty()) {
        if (stage->getRoot()->findChild(icon->second.layer) == nullptr) {
            log(LogWarning, "%s",
                localText(textEncoding, "%s(%s)", ours(kLayerNotFound), icon->second.layer).c_str());
        }
        fadeInLayer(icon->second.layer);
    }
}

void CVelmora::leaveBacklogMode() {
    leaveView(backlogHideLayers);
    // The bound view lets go of its message layer before the game's text comes back: they may be one.
    backLog->release();
    showMessageText();
    auto icon = backlogIcons.find(currentMessageLayer);
    if (icon != backlogIcons.end() && icon->second.flag && !icon->second.layer.empty()) {
        fadeOutLayer(icon->second.layer);
    }
}

bool CVelmora::onWindowButton(int button) {
    auto found = windowButtonHandlers.find(button);
    if (found == windowButtonHandlers.end() && windowButtonHandler.name.empty()) {
        return false;
    }
    const CScriptBlock target = found != windowButtonHandlers.end() ? found->second : windowButtonHandler;
    if (avoiding) {
        if (avoidWindowButton == 0) {
            return true;
        }
        if (avoidWindowButton == 1) {
            return false;
        }
        if (avoidWindowButton == 2) {
            setAvoid(false);
        }
    }
    switch (caret.status) {
        case HideMode:
            leaveHideMode();
            break;
        case BacklogMode:
            leaveBacklogMode();
            break;
        case VideoWait:
            stage->stopVideo();
            restoreStatus();
            break;
        case HttpWait:
            restoreStatus();
            break;
        case DialogWait:
            onDialogClosed(0, std::string());
            if (dialog != nullptr) {
                dialog->close();
            }
            break;
        default:
            // A transition's end releases the wait it started, and no other; a save's or an exchange's
            // outcome is still to come, and the script keeps waiting for it (an exchange's reaches
            // "s.result" also when the handler moves the script on).
            if (stage->getTransitionType() != 0) {
                finishTween(transitionTweenId);
                stage->flip();
            }
            break;
    }
    variables->setInt("s.status.windowbutton", button);
    return !dispatchEvent(target);
}

void CVelmora::draw() {
    stage->draw();
    if (fullWindowMovieNamed && stage->getComposedFrames() > 0) {
        // Start-up is over once a frame is on the screen: the movie decoder of a game that plays movies
        // now loads on a worker, so that the first movie starts in its tag's frame like any later one.
        stage->getVideo()->preloadDecoder();
    }
}

void CVelmora::onWindowDestroyed(bool fullscreen) {
    // An exchange with a save server stops where it is, and says so in "s.result" before that is saved. One
    // that the script waits for from its own tag, where the autosave keeps it, is made again by the game
    // continued from the autosave, which reads that outcome: there the stop is only logged.
    const bool exchangedAgain =
        autosaveMode != 0 && caret.restingWait().status == ServerWait && caret.savedIndex() != caret.index;
    saveData->stopServerExchange(!exchangedAgain);
    variables->setInt("s.status.fullscreenatexit", fullscreen ? 1 : 0);
    saveData->beginEnd();
    saveData->save(true, true, autosaveMode != 0 ? "autosave.dat" : "");
    saveData->commitGlobals();
}

bool CVelmora::finishPlayerFiles() {
    // The end: what it cannot write is told, also a file told before.
    return saveData->finishWrites();
}

void CVelmora::onPaint() {
    stage->requestRedraw();
    if (stage->powerSavingMode != 0) {
        stage->powerSavingMode = 2;
    }
}

bool CVelmora::usesSoftwareRenderer() const {
    return stage->isSoftwareRenderer();
}

void CVelmora::onWindowResized() {
    if (stage->isSoftwareRenderer()) {
        return;
    }
    stage->resizeView();
    if (textField != nullptr) {
        placeTextField(std::string());
    }
}

void CVelmora::toggleFullscreen(bool checkVariable) {
    if (stage->isSoftwareRenderer()) {
        return;
    }
    if (!(checkVariable && variables->getInt("s.enablemaximizedwindow") != 0) && window != nullptr) {
        window->toggleFullscreen();
    }
    onWindowResized();
}

}  // namespace velmora
