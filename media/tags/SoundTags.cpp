// The music tags (one line of background music with cross-fades) and the sound-effect and voice tags (named
// channels), with the music and effect records that a restored game replays.
#include "media/CAudioMixer.h"
#include "media/CSoundManager.h"
#include "save/CSaveData.h"
#include "script/CVariant.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"

namespace velmora {

namespace {

const char kSoundNotOpened[] = "指定されたファイルは見つからないか、非対応形式です。";
// The same, for a file that was found, with why it does not play: an author then knows the name is right.
const char kSoundRefused[] = "指定されたファイルは見つからないか、非対応形式です。(%s)";

// "loop" that is exactly "0" plays once; anything else, or no "loop" at all, loops.
bool musicLoops(const CScriptBlock& block) {
    return block.isParamOn("loop", true);
}

// Gives a newly opened sound the gain and pan that the block names.
void applyGainAndPan(CSoundManager& manager, int id, const CScriptBlock& block) {
    if (block.hasParam("gain")) {
        manager.setGain(id, ESoundGainSlot::Script, block.getIntParam("gain"), 0);
    }
    if (block.hasParam("pan")) {
        manager.setPan(id, block.getIntParam("pan"), 0);
    }
}

// Opens the block's sound in the group, with the buffer the block asks for. A sound that does not open is
// logged with the reason: the group is full, the buffers of all sounds would pass their limit (in a replay,
// the restore logs that once for all its sounds), or the file cannot be played.
int openSound(CVelmora& engine, CSoundManager& group, CScriptBlock& block, bool replaying) {
    CAudioMixer& mixer = *engine.soundMixer;
    const size_t refused = mixer.countRefusedBuffers();
    const int id = group.open(block.getParam("file"), block.getIntParam("buffer"));
    if (id != 0) {
        return id;
    }
    if (group.isFull()) {
        engine.logBlock(CVelmora::LogError, &block, CSoundManager::kTooManySounds, CSoundManager::kMaxSounds);
    } else if (mixer.countRefusedBuffers() != refused) {
        if (!replaying) {
            engine.logBlock(CVelmora::LogError, &block, CAudioMixer::kTooMuchSoundMemory,
                            CAudioMixer::kMaxBufferBytes >> 20);
        }
    } else if (group.getRefusal().empty()) {
        // A limit met inside the reader (a WAVE file's chunks) is named instead.
        engine.logFailure(block, kSoundNotOpened);
    } else {
        engine.logFailure(block, kSoundRefused, group.getRefusal().c_str());
    }
    return 0;
}

}  // namespace

void CVelmora::registerSoundTags() {
    addTag("splay", &CVelmora::tagSplay);
    addTag("sfadein", &CVelmora::tagSplay);
    addTag("sfadeout", &CVelmora::tagSfadeout);
    addTag("sstop", &CVelmora::tagSfadeout);
    addTag("sxfade", &CVelmora::tagSxfade);
    addTag("sfade", &CVelmora::tagSfade);
    addTag("span", &CVelmora::tagSpan);
    addTag("seplay", &CVelmora::tagSeplay);
    addTag("sefadein", &CVelmora::tagSeplay);
    addTag("sefadeout", &CVelmora::tagSefadeout);
    addTag("sestop", &CVelmora::tagSefadeout);
    addTag("sefade", &CVelmora::tagSefade);
    addTag("sepan", &CVelmora::tagSepan);
    addPageTag("voice", &CVelmora::tagVoice);
    addPageTag("/voice", &CVelmora::tagVoiceEnd);
}

// ---- Music ----

void CVelmora::tagSplay(CScriptBlock& block, bool replaying) {
    bool loop = musicLoops(block);
    // A debug skip only records: the game is saved and restored when it ends, which plays the record.
    if (debugSkipTarget == 0) {
        // Silent once the new piece has been asked to start, which then follows it without a gap.
        const auto previous = bgmManager->take(bgmSoundId);
        bgmManager->stop(bgmFadingSoundId, 0);
        bgmSoundId = openSound(*this, *bgmManager, block, replaying);
        bgmFadingSoundId = 0;
        if (bgmSoundId == 0) {
            return;
        }
        applyGainAndPan(*bgmManager, bgmSoundId, block);
        bgmManager->play(bgmSoundId, block.getIntParam("time"), loop);
    }
    if (!replaying) {
        saveData->bgmPlaying = loop;
        if (loop) {
            saveData->bgmBlock = block;
        }
    }
}

void CVelmora::tagSxfade(CScriptBlock& block, bool replaying) {
    bool loop = musicLoops(block);
    if (debugSkipTarget == 0) {
        int time = block.getIntParam("time");
        // A piece still fading from an earlier cross-fade is cut.
        bgmManager->stop(bgmFadingSoundId, 0);
        bgmFadingSoundId = bgmSoundId;
        bgmSoundId = openSound(*this, *bgmManager, block, replaying);
        bgmManager->stop(bgmFadingSoundId, time);
        if (bgmSoundId == 0) {
            return;
        }
        applyGainAndPan(*bgmManager, bgmSoundId, block);
        bgmManager->play(bgmSoundId, time, loop);
    }
    if (!replaying) {
        saveData->bgmPlaying = loop;
        if (loop) {
            saveData->bgmBlock = block;
        }
    }
}

void CVelmora::tagSfadeout(CScriptBlock& block, bool replaying) {
    bgmManager->stop(bgmSoundId, block.getIntParam("time"));
    if (!replaying) {
        saveData->bgmPlaying = false;
    }
}

void CVelmora::tagSfade(CScriptBlock& block, bool replaying) {
    bgmManager->setGain(bgmSoundId, ESoundGainSlot::Script, block.getIntParam("gain"),
                        block.getIntParam("time"));
    if (!replaying) {
        saveData->bgmBlock.params["gain"] = block.getParam("gain");
    }
}

void CVelmora::tagSpan(CScriptBlock& block, bool replaying) {
    bgmManager->setPan(bgmSoundId, block.getIntParam("pan"), block.getIntParam("time"));
    if (!replaying) {
        saveData->bgmBlock.params["pan"] = block.getParam("pan");
    }
}

// ---- Sound effects and voices ----

void CVelmora::tagSeplay(CScriptBlock& block, bool replaying) {
    bool loop = block.isParamOn("loop", false);
    const std::string& channel = block.getParam("id");
    if (debugSkipTarget == 0) {
        // The channel's sound is silent once the new one has been asked to start, which then follows it
        // without a gap.
        std::unique_ptr<CSoundManager::CSoundObject> previous;
        auto playing = seChannels.find(channel);
        if (playing != seChannels.end()) {
            previous = seManager->take(playing->second);
        }
        if (block.getIntParam("skippable") != 0 && isSkipping()) {
            return;
        }
        const int id = openSound(*this, *seManager, block, replaying);
        if (id == 0) {
            return;
        }
        seChannels[channel] = id;
        applyGainAndPan(*seManager, id, block);
        if (CVariant* gain = variables->find("s.segain." + channel)) {
            seManager->setGain(id, ESoundGainSlot::Channel, gain->getInt(), 0);
        }
        seManager->play(id, block.getIntParam("time"), loop);
    }
    if (!replaying) {
        // A sound played once leaves nothing to restore on its channel.
        saveData->soundEffectBlocks[channel] = loop ? block : CScriptBlock();
    }
}

void CVelmora::tagSefadeout(CScriptBlock& block, bool replaying) {
    const std::string& channel = block.getParam("id");
    auto playing = seChannels.find(channel);
    if (playing != seChannels.end()) {
        seManager->stop(playing->second, block.getIntParam("time"));
    }
    if (!replaying) {
        saveData->soundEffectBlocks.erase(channel);
    }
}

void CVelmora::tagSefade(CScriptBlock& block, bool replaying) {
    const std::string& channel = block.getParam("id");
    auto playing = seChannels.find(channel);
    if (playing != seChannels.end()) {
        seManager->setGain(playing->second, ESoundGainSlot::Script, block.getIntParam("gain"),
                           block.getIntParam("time"));
    }
    if (!replaying) {
        saveData->soundEffectBlocks[channel].params["gain"] = block.getParam("gain");
    }
}

void CVelmora::tagSepan(CScriptBlock& block, bool replaying) {
    const std::string& channel = block.getParam("id");
    auto playing = seChannels.find(channel);
    if (playing != seChannels.end()) {
        seManager->setPan(playing->second, block.getIntParam("pan"), block.getIntParam("time"));
    }
    if (!replaying) {
        saveData->soundEffectBlocks[channel].params["pan"] = block.getParam("pan");
    }
}

void CVelmora::tagVoice(CScriptBlock& block, bool replaying) {
    // A restored game replays the text history's copy instead.
    if (replaying) {
        return;
    }
    tagSeplay(block, false);
    saveData->textHistory[currentMessageLayer].push_back(block);
}

void CVelmora::tagVoiceEnd(CScriptBlock& block, bool replaying) {
    if (!replaying) {
        saveData->textHistory[currentMessageLayer].push_back(block);
    }
}

}  // namespace velmora
