// The click wait "@" and "wait". The message layers they would show text on are not built yet, so the
// parts that start text tweens have nothing to act on.
#include "app/Clock.h"
#include "media/CSoundManager.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"

namespace velmora {

void CVelmora::registerMessageTags() {
    addTag("@", &CVelmora::tagClickWait);
    addTag("wait", &CVelmora::tagWait);
}

void CVelmora::tagClickWait(CScriptBlock&, bool) {
    if (caret.status == Dead) {
        return;  // a slot restore is replaying
    }
    // setStatus calls the click-wait hook and saves unless skipping.
    beginWait(ClickWait);
}

void CVelmora::tagWait(CScriptBlock& block, bool) {
    int input = block.getIntParam("input");
    if (input == 2 && isSkipping()) {
        return;
    }
    if (block.hasParam("se")) {
        auto channel = seChannels.find(block.getParam("se"));
        if (channel == seChannels.end()) {
            return;
        }
        if (block.hasParam("time")) {
            // A delay after the sound's start; a sound that is not playing has no start and gives no wait.
            uint32_t start = seManager->getStartTime(channel->second);
            if (start == 0) {
                return;
            }
            caret.waitTime = true;
            caret.waitUntil = start + static_cast<uint32_t>(block.getIntParam("time"));
            if (caret.waitUntil == 0) {
                caret.waitUntil = 1;
            }
        } else {
            caret.waitSe = true;
            caret.waitSeChannel = channel->first;
            caret.waitSeId = channel->second;
        }
    } else if (block.hasParam("video")) {
        caret.waitVideo = true;
        caret.waitVideoLayer = block.getParam("video");
    } else {
        int scenario = block.getIntParam("scenario");
        if (scenario == 1) {
            caret.waitText = true;
        } else if (scenario == 2) {
            caret.waitTextClear = true;
        } else {
            caret.waitTime = true;
            caret.waitUntil = getMilliseconds() + static_cast<uint32_t>(block.getIntParam("time"));
            if (caret.waitUntil == 0) {
                caret.waitUntil = 1;
            }
        }
    }
    beginWait(input == 1 ? ClickWait : TimedWait);
}

}  // namespace velmora
