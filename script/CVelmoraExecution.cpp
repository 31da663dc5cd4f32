// The execution position: STATUS and its side effects, jumps, calls, returns and event delivery.
#include "app/CGameWindow.h"
#include "app/CVelmoraTouch.h"
#include "foundation/CSerializer.h"
#include "foundation/SystemServices.h"
#include "lua/CLua.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"

namespace velmora {

namespace {

// The statuses in which an event target is delivered at once; in the others it waits for the script to be
// back in one of these.
bool takesEventsAtOnce(int status) {
    return status == CVelmora::Running || status == CVelmora::ClickWait || status == CVelmora::Stopped ||
           status == CVelmora::TimedWait;
}

// The statuses of the script's own, neither a mode nor a wait of the engine's.
bool isScriptWait(int status) {
    return status >= CVelmora::Running && status <= CVelmora::TimedWait;
}

// The waits a load gives back together with what ends them: a click ends a click wait, and the events the
// slot keeps end a stop. No load gives back a time, a tween, a transition or a text input.
bool comesBackLoaded(int status) {
    return status == CVelmora::ClickWait || status == CVelmora::Stopped;
}

}  // namespace

void CVelmora::CCaret::serialize(CSerializer& s) const {
    // A wait whose end a load does not give back (a time, text, a sound, a movie, a synchronous tween, a
    // transition, a text input) is not saved: the game goes on running past it, as past a timed wait. Nor is
    // a mode: the game goes on in the status it was entered from.
    // A wait on the outside that the script's own tag asked for (a request, an exchange, a slot's write),
    // whose outcome the script reads next, is neither: the save keeps the script on that tag, running, so
    // that the loaded game asks again rather than go on as if it had been answered.
    const SHeldWait rest = restingWait();
    const bool waiting = rest.waitFor.hasWaitFlag();
    const int resting = isScriptWait(rest.status) ? rest.status : rest.previousStatus;
    const int savedStatus = !waiting && comesBackLoaded(resting) ? resting : Running;
    s.writeInt32(savedStatus, 1);
    s.writeInt32(waiting ? rest.status : rest.previousStatus, 2);
    s.writeString(file, 3);
    s.writeInt32(savedIndex(), 4);
    s.writeObjectVector(pendingBlocks, 6);
    s.writeObject(block, 8);
}

void CVelmora::CCaret::deserialize(CSerializer& s) {
    heldWaits.clear();
    waitToken = 0;
    askedAt = STagPlace();
    s.readInt32(status, 1);
    s.readInt32(previousStatus, 2);
    s.readString(file, 3);
    s.readInt32(index, 4);
    // Tag 5 is only ever found in tagged records of older engines; a sequential record has no such field,
    // and reading one there would take the pending-block count instead.
    if (!s.isSequential()) {
        s.readInt32(waitFor.waitUntil, 5);
    }
    s.readObjectVector(pendingBlocks, 6);
    s.readObject(block, 8);
}

void CVelmora::CCaret::readPast(CSerializer& s) {
    std::string file;
    int index = 0;
    readPlace(s, file, index);
}

bool CVelmora::CCaret::readPlace(CSerializer& s, std::string& file, int& index) {
    CCaret ignored;
    s.readInt32(ignored.status, 1);
    s.readInt32(ignored.previousStatus, 2);
    const bool named = s.isSequential() || !s.seek(3, false);
    s.readString(file, 3);
    s.readInt32(index, 4);
    if (!s.isSequential()) {
        s.readInt32(ignored.waitFor.waitUntil, 5);
    }
    s.readObjectsPast<CScriptBlock>(6);
    s.readObjectPast(ignored.block, 8);
    return named;
}

void CVelmora::CCaret::reset(const std::string& newFile, int newIndex) {
    file = newFile;
    index = newIndex;
    waitFor = SWaitFor();
    pendingBlocks.clear();
    block = CScriptBlock();
    status = previousStatus = Running;
    waitToken = 0;
    askedAt = STagPlace();
    heldWaits.clear();
}

void CVelmora::CCaret::holdWait() {
    heldWaits.push_back(SHeldWait{status, previousStatus, waitToken, std::move(waitFor), std::move(askedAt)});
    waitFor = SWaitFor();
    waitToken = 0;
    askedAt = STagPlace();
}

void CVelmora::CCaret::resumeHeldWait() {
    SHeldWait held = std::move(heldWaits.back());
    heldWaits.pop_back();
    status = held.status;
    previousStatus = held.previousStatus;
    waitToken = held.token;
    waitFor = std::move(held.waitFor);
    askedAt = std::move(held.askedAt);
}

void CVelmora::CCaret::dropHeldWait(size_t index) {
    int& nextWayBack = index + 1 < heldWaits.size() ? heldWaits[index + 1].previousStatus : previousStatus;
    nextWayBack = heldWaits[index].previousStatus;
    heldWaits.erase(heldWaits.begin() + static_cast<std::ptrdiff_t>(index));
}

bool CVelmora::CCaret::holds(int s) const {
    for (const SHeldWait& held : heldWaits) {
        if (held.status == s) {
            return true;
        }
    }
    return false;
}

bool CVelmora::CCaret::endWaitAside(uint32_t token) {
    if (waitToken == token) {
        if (!heldWaits.empty()) {
            resumeHeldWait();
        } else {
            status = previousStatus != status ? previousStatus : Running;
            waitToken = 0;
            askedAt = STagPlace();
        }
        return true;
    }
    for (size_t i = heldWaits.size(); i-- > 0;) {
        if (heldWaits[i].token == token) {
            dropHeldWait(i);
            return true;
        }
    }
    return false;
}

CVelmora::CCaret::SHeldWait CVelmora::CCaret::restingWait() const {
    if (!heldWaits.empty()) {
        return heldWaits.front();
    }
    return SHeldWait{status, previousStatus, waitToken, waitFor, askedAt};
}

int CVelmora::CCaret::savedIndex() const {
    // Lua may have moved the script meanwhile (setScriptStack): the tag is then not where it goes on from.
    const STagPlace& at = heldWaits.empty() ? askedAt : heldWaits.front().askedAt;
    return !at.file.empty() && at.file == file && at.index + 1 == index ? at.index : index;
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
        // A failing hook is reported once and then forgotten; one that a request to end stopped did not
        // fail, and the end's autosave keeps it for the continued game.
        if (luaHandlers[which] == name && !isEndRequested()) {
            luaHandlers[which].clear();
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
            caret.waitFor = CCaret::SWaitFor();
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

uint32_t CVelmora::beginWait(int s, const CCaret::SWaitFor* waitFor, const CScriptBlock* askedBy) {
    if (caret.status == Dead || caret.status == Exit) {
        return 0;
    }
    // The script's own block is the one the script loop runs now; Lua's tags and an event's handlers are
    // blocks of their own.
    CCaret::STagPlace askedAt;
    if (askedBy != nullptr && askedBy == &runningBlock && caret.file == currentScriptFile &&
        caret.index == static_cast<int>(runningIndex) + 1) {
        askedAt = CCaret::STagPlace{caret.file, static_cast<int>(runningIndex)};
    }
    // A timed wait begun within a timed wait (a hook's "wait" or sync tween while the script's "wait" runs) is
    // one of its own too: each ends at its own time or by its own token.
    const bool timedWithinTimed =
        s == TimedWait && caret.status == TimedWait && (caret.waitToken != 0 || caret.waitFor.hasWaitFlag());
    if (caret.status != s || timedWithinTimed) {
        // The wait in force is interrupted, not replaced: it is in force again once this one has ended. Past
        // the bound (a Lua loop of waiting tags in one call) the new wait takes its place, so that no loop
        // grows the list without end.
        if (caret.status != Running && caret.heldWaits.size() < CCaret::kMaxHeldWaits) {
            caret.holdWait();
        }
        if (waitFor != nullptr) {
            caret.waitFor = *waitFor;
        }
        setStatus(s);
        caret.askedAt = std::move(askedAt);
    } else {
        // Already in this wait: the way back stays what it was instead of pointing at the wait itself, and so
        // does the script's tag that began it.
        if (waitFor != nullptr) {
            caret.waitFor = *waitFor;
        }
        if (!askedAt.file.empty()) {
            caret.askedAt = std::move(askedAt);
        }
    }
    caret.waitToken = ++nextWaitToken;
    return caret.waitToken;
}

void CVelmora::endWait(uint32_t token) {
    if (token == 0) {
        return;
    }
    if (caret.waitToken == token) {
        restoreStatus();
        return;
    }
    for (size_t i = caret.heldWaits.size(); i-- > 0;) {
        if (caret.heldWaits[i].token == token) {
            caret.dropHeldWait(i);
            return;
        }
    }
    // A call that an event made during the wait keeps the wait in its caller, which the return brings back:
    // the end that came meanwhile is over there too.
    for (auto frame = callStack.rbegin(); frame != callStack.rend(); ++frame) {
        if (frame->endWaitAside(token)) {
            return;
        }
    }
}

void CVelmora::endWaitOf(int s) {
    if (caret.status == s) {
        restoreStatus();
        return;
    }
    for (size_t i = caret.heldWaits.size(); i-- > 0;) {
        if (caret.heldWaits[i].status == s) {
            caret.dropHeldWait(i);
            return;
        }
    }
}

void CVelmora::restoreStatus() {
    int left = caret.status;
    if (!caret.heldWaits.empty()) {
        caret.resumeHeldWait();
    } else {
        caret.status = caret.previousStatus != left ? caret.previousStatus : Running;
        caret.waitToken = 0;
        caret.askedAt = CCaret::STagPlace();
    }
    tellTouchInput();
    // Events held during the mode, the last queued first, once the script can take them.
    if (takesEventsAtOnce(caret.status)) {
        std::deque<CScriptBlock> held;
        held.swap(queuedEvents);
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
            dispatchEvent(*it);
        }
    }
    if (left == HideMode) {
        dispatchEvent(onHideOut);
    } else if (left == BacklogMode) {
        dispatchEvent(onBacklogOut);
    }
}

bool CVelmora::jumpTo(const std::string& label, std::string file, const char** why) {
    if (file.empty()) {
        file = caret.file;
    }
    if (why != nullptr) {
        *why = kPlaceNotFound;
    }
    // Most jumps stay in the file of the last one: it is loaded (the cache only grows) and its labels are
    // at hand.
    const std::unordered_map<std::string, int>* labels = lastLabels;
    if (labels == nullptr || file != lastLabelsFile) {
        if (loadScript(file)) {
            if (why != nullptr) {
                *why = kMissingFile;
            }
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

bool CVelmora::callScript(std::string file, const std::string& label, bool keepOnFail, const char** why) {
    if (callStack.size() >= kMaxCallDepth) {
        log(LogError, kCallTooDeep, kMaxCallDepth);
        return true;
    }
    callStack.push_back(caret);
    if (file.empty() && label.empty() && keepOnFail) {
        caret.reset("", 0);
        hideClickWaitGlyph();
    } else if (jumpTo(label, file, why)) {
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
        logBlock(LogError, &event, kInternalName);
        return true;
    }
    if (!hasFile && !hasLabel) {
        if (hasHandler && callScript("", "", true)) {
            return true;
        }
    } else {
        bool failed;
        bool tooDeep = false;
        const char* why = kPlaceNotFound;
        if (!event.isParamOn("call")) {
            failed = jumpTo(event.getParam("label"), event.getParam("file"), &why);
        } else {
            tooDeep = callStack.size() >= kMaxCallDepth;
            failed = callScript(event.getParam("file"), event.getParam("label"), false, &why);
        }
        if (failed) {
            // Told as a jump tag tells it, at the line that registered it: a click that leads nowhere is a
            // slip of the author's, not the player's. A call too deep has told itself, and a load stopped
            // by a request to end is no slip. A target without a script of its own misses a place.
            if (!tooDeep && !scriptLoadStopped) {
                logBlock(LogError, &event, event.getParam("file").empty() ? kPlaceNotFound : why);
            }
            return true;
        }
    }
    if (hasHandler) {
        CScriptBlock handler(event.getParam("handler"));
        handler.params = event.params;
        // The handler runs where the script stands, and is told at the line that registered it.
        if (event.line < 0 && !event.file.empty()) {
            handler.file = event.file;
            handler.originLine = -event.line;
        }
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
    if (takesEventsAtOnce(caret.status)) {
        dispatchEvent(target);
    } else {
        queuedEvents.push_back(std::move(target));
    }
}

void CVelmora::deliverEvent(const CScriptBlock& target, int endingWait) {
    if (takesEventsAtOnce(caret.status) || caret.status == endingWait) {
        dispatchEvent(target);
    } else {
        queuedEvents.push_back(target);
    }
}

}  // namespace velmora
