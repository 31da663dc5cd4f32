// The execution position: STATUS and its side effects, jumps, calls, returns and event delivery.
#include "app/CGameWindow.h"
#include "app/CVelmoraTouch.h"
#include "foundation/CSerializer.h"
#include "graphics/CStage.h"
#include "lua/CLua.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"

namespace velmora {

void CVelmora::CCaret::serialize(CSerializer& s) const {
    bool waiting = hasWaitFlag();
    int savedStatus = waiting ? Running : (status > TimedWait ? previousStatus : status);
    s.writeInt32(savedStatus, 1);
    s.writeInt32(waiting ? status : previousStatus, 2);
    s.writeString(file, 3);
    s.writeInt32(index, 4);
    s.writeObjectVector(pendingBlocks, 6);
    s.writeObject(block, 8);
}

void CVelmora::CCaret::deserialize(CSerializer& s) {
    s.readInt32(status, 1);
    s.readInt32(previousStatus, 2);
    s.readString(file, 3);
    s.readInt32(index, 4);
    // Tag 5 is only ever found in tagged records of older engines; a sequential record has no such field,
    // and reading one there would take the pending-block count instead.
    if (!s.isSequential()) {
        s.readInt32(waitUntil, 5);
    }
    s.readObjectVector(pendingBlocks, 6);
    s.readObject(block, 8);
}

void CVelmora::CCaret::readPast(CSerializer& s) {
    CCaret ignored;
    s.readInt32(ignored.status, 1);
    s.readInt32(ignored.previousStatus, 2);
    s.readString(ignored.file, 3);
    s.readInt32(ignored.index, 4);
    if (!s.isSequential()) {
        s.readInt32(ignored.waitUntil, 5);
    }
    s.readObjectsPast<CScriptBlock>(6);
    s.readObjectPast(ignored.block, 8);
}

void CVelmora::CCaret::reset(const std::string& newFile, int newIndex) {
    file = newFile;
    index = newIndex;
    waitUntil = 0;
    waitTime = waitText = waitTextClear = waitSe = waitVideo = false;
    waitSeChannel.clear();
    waitSeId = 0;
    waitVideoLayer.clear();
    pendingBlocks.clear();
    block = CScriptBlock();
    status = previousStatus = Running;
    waitToken = 0;
}

void CVelmora::tellTouchInput() { touch->setLongPressEnabled(autoModeAllowed && caret.status == ClickWait); }

void CVelmora::callLuaHook(ELuaHandler which, const char* failureFormat) {
    // A copy: the hook may set another one, or load a game with hooks of its own.
    const std::string name = luaHandlers[which];
    if (name.empty()) {
        return;
    }
    if (lua->callFunction(name)) {
        log(LogError, failureFormat, name.c_str(), lua->resultText.c_str());
        if (luaHandlers[which] == name) {
            luaHandlers[which].clear();  // a failing hook is reported once and then forgotten
        }
    }
}

void CVelmora::setStatus(int s) {
    if (caret.status == Dead) {
        return;
    }
    int previous = caret.status;
    caret.setStatusDirect(s);
    tellTouchInput();
    switch (s) {
        case Running:
            if (previous == ClickWait) {
                callLuaHook(OnClickWaitOut, "[Lua] onClickWaitOut %s: %s");
            }
            caret.waitUntil = 0;
            caret.waitTime = caret.waitText = caret.waitTextClear = caret.waitSe = caret.waitVideo = false;
            hideClickWaitGlyph();
            break;
        case ClickWait:
            callLuaHook(OnClickWait, "[Lua] onClickWaitIn %s: %s");
            [[fallthrough]];
        case Stopped:
            if (!isSkipping()) {
                saveData->save(false, false, autosaveMode == 2 ? "autosave.dat" : "");
            }
            break;
        case HideMode:
            dispatchEvent(onHideIn);
            break;
        case BacklogMode:
            dispatchEvent(onBacklogIn);
            break;
        case Exit:
            variables->setInt("s.status.fullscreenatexit", window != nullptr && window->isFullscreen() ? 1 : 0);
            saveData->beginEnd();
            saveData->save(false, true, "");
            break;
        default:
            break;
    }
}

uint32_t CVelmora::beginWait(int s) {
    if (caret.status == Dead) {
        return 0;
    }
    // Already in this wait: the way back stays what it was instead of pointing at the wait itself.
    if (caret.status != s) {
        setStatus(s);
    }
    caret.waitToken = ++nextWaitToken;
    return caret.waitToken;
}

void CVelmora::endWait(uint32_t token) {
    if (token != 0 && caret.waitToken == token) {
        caret.waitToken = 0;
        restoreStatus();
    }
}

void CVelmora::restoreStatus() {
    int left = caret.status;
    caret.status = caret.previousStatus;
    tellTouchInput();
    // Events held during the mode, the last queued first.
    std::deque<CScriptBlock> held;
    held.swap(queuedEvents);
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        dispatchEvent(*it);
    }
    if (left == HideMode) {
        dispatchEvent(onHideOut);
    } else if (left == BacklogMode) {
        dispatchEvent(onBacklogOut);
    }
}

bool CVelmora::jumpTo(const std::string& label, std::string file) {
    if (file.empty()) {
        file = caret.file;
    }
    // Most jumps stay in the file of the last one: it is loaded (the cache only grows) and its labels are
    // at hand.
    const std::unordered_map<std::string, int>* labels = lastLabels;
    if (labels == nullptr || file != lastLabelsFile) {
        if (loadScript(file)) {
            return true;
        }
        auto found = labelTable.find(file);
        labels = found == labelTable.end() ? nullptr : &found->second;
        if (labels != nullptr) {
            lastLabelsFile = file;
            lastLabels = labels;
        }
    }
    int index = 0;
    if (!label.empty()) {
        if (labels == nullptr) {
            return true;
        }
        auto found = labels->find(label);
        if (found == labels->end()) {
            return true;
        }
        index = found->second;
    }
    caret.reset(file, index);
    hideClickWaitGlyph();
    return false;
}

static_assert(CVelmoraVariables::kMaxScopes == CVelmora::kMaxCallDepth, "a local scope per call");

bool CVelmora::hasLabel(std::string file, const std::string& label) {
    if (loadScript(file)) {
        return false;
    }
    auto found = labelTable.find(file);
    return found != labelTable.end() && found->second.count(label) != 0;
}

bool CVelmora::callScript(std::string file, const std::string& label, bool keepOnFail) {
    if (callStack.size() >= kMaxCallDepth) {
        log(LogError, kCallTooDeep, kMaxCallDepth);
        return true;
    }
    callStack.push_back(caret);
    if (file.empty() && label.empty() && keepOnFail) {
        caret.reset("", 0);
        hideClickWaitGlyph();
    } else if (jumpTo(label, file)) {
        if (!keepOnFail) {
            callStack.pop_back();
            return true;
        }
    }
    if (inRclick) {
        ++rclickDepth;
    }
    variables->pushScope();
    return false;
}

bool CVelmora::returnFromCall() {
    if (callStack.empty()) {
        return true;
    }
    caret = std::move(callStack.back());
    callStack.pop_back();
    tellTouchInput();
    if (inRclick) {
        if (rclickDepth > 0) {
            --rclickDepth;
        } else {
            inRclick = false;
            saveData->save(false, false, "");
        }
    }
    if (variables->getScopeCount() > 0) {
        variables->popScope();
    }
    return false;
}

bool CVelmora::dispatchEvent(const CScriptBlock& target) {
    if (target.name.empty()) {
        return true;
    }
    int result = 0;
    if (lua->filterEvent(target, result)) {
        log(LogError, "[Lua] EventFilter %s: %s", target.name.c_str(), lua->resultText.c_str());
    } else if (result != 0) {
        return result == 2;
    }
    // A copy: the jump below may replace whatever the target lives in.
    const CScriptBlock event = target;
    bool hasFile = event.hasParam("file");
    bool hasLabel = event.hasParam("label");
    bool hasHandler = event.hasParam("handler");
    // The handler's name comes from the registration's text: the parser's own jump tag is not one.
    if (hasHandler && isInternalName(event.getParam("handler"))) {
        logBlock(LogError, &event, "%s", kInternalName);
        return true;
    }
    if (!hasFile && !hasLabel) {
        if (hasHandler && callScript("", "", true)) {
            return true;
        }
    } else {
        bool failed;
        if (!event.isParamOn("call")) {
            failed = jumpTo(event.getParam("label"), event.getParam("file"));
        } else {
            failed = callScript(event.getParam("file"), event.getParam("label"), false);
        }
        if (failed) {
            return true;
        }
    }
    if (hasHandler) {
        CScriptBlock handler(event.getParam("handler"));
        handler.params = event.params;
        caret.pendingBlocks.push_back(std::move(handler));
    }
    return false;
}

void CVelmora::onLayerEvent(int type, bool penetration, CScriptBlock target) {
    if (avoiding) {
        return;
    }
    if (!penetration) {
        if (type == 0) {
            if (clickTakenThisFrame) {
                return;
            }
            clickTakenThisFrame = true;
        } else if (type == 1) {
            if (rolloverTakenThisFrame) {
                return;
            }
            rolloverTakenThisFrame = true;
        }
    }
    int s = caret.status;
    if (s == Running || s == ClickWait || s == Stopped || s == TimedWait) {
        dispatchEvent(target);
    } else {
        queuedEvents.push_back(std::move(target));
    }
}

void CVelmora::onTransitionEnd() {
    stage->flip();
    restoreStatus();
}

}  // namespace velmora
