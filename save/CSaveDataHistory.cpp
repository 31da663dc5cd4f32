// The editing operations of the layer history, and the saved form of text tween records.
#include "foundation/CSerializer.h"
#include "save/CSaveData.h"
#include "text/CTextTweenInfo.h"

namespace velmora {

namespace {

// Tags of the text tween record, in the order written.
enum ETweenTag : int {
    kTweenOut = 1,
    kTweenYoyo = 2,
    kTweenDiff = 3,
    kTweenEase = 4,
    kTweenParam = 5,
    kTweenDelay = 6,
    kTweenTime = 7,
    kTweenEntire = 8,
    kTweenRandomDelay = 9,
    kTweenFormat = 10,
};

// Records of older engines hold diff as an integer whose meaning depends on the animated value.
float diffFromInteger(int32_t param, int32_t value) {
    // Param picks the scale: 2 maps 0 to 255 onto 0 to 1 (255 gives 1.0), 3 and 4 are 16.16 fixed
    // point, and any other param takes the integer as it stands.
    switch (param) {
        case 2:
            return static_cast<float>(value / 255.0);
        case 3:
        case 4: {
            // 16.16 fixed point, kept to two decimals (truncated): integer part and the hundredths of the
            // fraction, the fraction taking the sign of the value.
            const int32_t whole = value >> 16;
            const int32_t fraction = value % 65536;
            // Example: 98304 (0x18000) gives whole 1 and fraction 32768, so hundredths is
            // 32768*100 >> 16 = 50 and the result is 1.50.
            const int64_t hundredths = (int64_t{fraction} * 100) >> 16;
            return static_cast<float>((int64_t{whole} * 100 + hundredths) / 100.0);
        }
        default:
            return static_cast<float>(value);
    }
}

// True only when every key is present in both blocks with equal values; an empty key set matches
// any entry.
bool paramsMatch(const CScriptBlock& entry, const CScriptBlock& block, const std::set<std::string>& keys) {
    for (const std::string& key : keys) {
        auto mine = entry.params.find(key);
        auto theirs = block.params.find(key);
        if (mine == entry.params.end() || theirs == block.params.end() || mine->second != theirs->second) {
            return false;
        }
    }
    return true;
}

// True when the entry holds each given pair with the same value; extra params on the entry are
// ignored, and empty params match every entry.
bool holdsPairs(const CScriptBlock& entry, const std::map<std::string, std::string>& params) {
    for (const auto& [key, value] : params) {
        auto found = entry.params.find(key);
        if (found == entry.params.end() || found->second != value) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Merges block into the newest record of the same tag name whose matchKeys values equal its own,
// or else appends it when appendIfNew; a block without an id is ignored.
void CSaveData::recordTag(const CScriptBlock& block, const std::set<std::string>& matchKeys,
                          bool appendIfNew) {
    auto id = block.params.find("id");
    if (id == block.params.end()) {
        return;
    }
    auto history = tagHistory.find(id->second);
    if (history != tagHistory.end()) {
        std::vector<CScriptBlock>& entries = history->second;
        // Newest first, so only the latest matching record is updated; keys the block lacks keep
        // their old values in that record.
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
            if (entry->name == block.name && paramsMatch(*entry, block, matchKeys)) {
                for (const auto& [key, value] : block.params) {
                    entry->params.insert_or_assign(key, value);
                }
                return;
            }
        }
    }
    // Without appendIfNew, a block with no matching record is dropped.
    if (appendIfNew) {
        tagHistory[id->second].push_back(block);
    }
}

namespace {

// The time an animation frame record ("anime" with mode "add" or "end") stands at, as the layer keeps it.
int frameTime(const CScriptBlock& block) {
    // Negative times count as 0, so time -5 and time 0 name the same frame.
    const int time = block.getIntParam("time");
    return time < 0 ? 0 : time;
}

bool isFrameRecord(const CScriptBlock& block) {
    if (block.name != "anime") {
        return false;
    }
    const std::string& mode = block.getParam("mode");
    return mode == "add" || mode == "end";
}

}  // namespace

// Finds the newest add or end record of the block's layer at the same clamped time, whatever its
// mode. It returns null when the block is no frame record or its id has no history. The pointer
// refers into the vector and goes stale once that vector grows or shrinks.
CScriptBlock* CSaveData::findFrameRecord(const CScriptBlock& block) {
    auto history = tagHistory.find(block.getParam("id"));
    if (history == tagHistory.end() || !isFrameRecord(block)) {
        return nullptr;
    }
    const int time = frameTime(block);
    for (auto entry = history->second.rbegin(); entry != history->second.rend(); ++entry) {
        if (isFrameRecord(*entry) && frameTime(*entry) == time) {
            return &*entry;
        }
    }
    return nullptr;
}

// Unlike recordTag, a found frame record is replaced whole rather than merged.
void CSaveData::recordFrame(const CScriptBlock& block) {
    if (CScriptBlock* record = findFrameRecord(block)) {
        *record = block;
    } else {
        tagHistory[block.getParam("id")].push_back(block);
    }
}

void CSaveData::forgetTag(const std::string& id, const std::string& tagName,
                          const std::map<std::string, std::string>& params, bool all) {
    auto history = tagHistory.find(id);
    if (history == tagHistory.end()) {
        return;
    }
    std::vector<CScriptBlock>& entries = history->second;
    // Walks back from the newest entry; erase returns the following element, and the next
    // decrement moves to the one before the erased entry, so no entry is skipped.
    for (auto entry = entries.end(); entry != entries.begin();) {
        --entry;
        if (entry->name == tagName && holdsPairs(*entry, params)) {
            entry = entries.erase(entry);
            // Without all, only the newest matching record is removed.
            if (!all) {
                return;
            }
        }
    }
}

bool CSaveData::CTweenInfoSerializer::saveValue(CSerializer& s, const std::any& value) {
    // any_cast through a pointer yields null unless the any holds exactly a const CTextTweenInfo
    // pointer; a held null pointer is refused too.
    const CTextTweenInfo* const* held = std::any_cast<const CTextTweenInfo*>(&value);
    if (held == nullptr || *held == nullptr) {
        return false;
    }
    const CTextTweenInfo& tween = **held;
    // Format 1 marks diff as stored directly, which lets loadValue skip the integer conversion.
    s.writeInt32(int32_t{1}, kTweenFormat);
    s.writeInt32(tween.param, kTweenParam);
    s.writeByte(tween.entire, kTweenEntire);
    s.writeInt32(tween.ease, kTweenEase);
    s.writeInt32(tween.diff, kTweenDiff);
    s.writeInt32(tween.time, kTweenTime);
    s.writeInt32(tween.delay, kTweenDelay);
    s.writeByte(tween.randomdelay, kTweenRandomDelay);
    s.writeInt32(tween.yoyo, kTweenYoyo);
    s.writeByte(tween.out, kTweenOut);
    return true;
}

bool CSaveData::CTweenInfoSerializer::loadValue(CSerializer& s, const std::any& value) {
    // Needs exactly a non-const CTextTweenInfo pointer, unlike saveValue.
    CTextTweenInfo* const* held = std::any_cast<CTextTweenInfo*>(&value);
    if (held == nullptr || *held == nullptr) {
        return false;
    }
    CTextTweenInfo& tween = **held;
    int32_t format = 0;
    // As with readInt32 at the diff, a false seek means the tag was found; a sequential stream is
    // read without seeking, as if the tag were present.
    const bool hasFormat = !s.seek(kTweenFormat, false) || s.isSequential();
    if (hasFormat) {
        s.readInt32(format, kTweenFormat);
    }
    // Param must be read before diff, because the integer form of diff is converted according to
    // it.
    s.readInt32(tween.param, kTweenParam);
    s.readByte(tween.entire, kTweenEntire);
    s.readInt32(tween.ease, kTweenEase);
    // A record without a format tag, or with format 0, holds diff as the integer of older engines.
    if (hasFormat && format != 0) {
        s.readInt32(tween.diff, kTweenDiff);
    } else if (!s.seek(kTweenDiff, false) || s.isSequential()) {
        int32_t integer = 0;
        // Diff is only overwritten when the read succeeds by returning false; otherwise it keeps
        // its prior value.
        if (!s.readInt32(integer, kTweenDiff)) {
            tween.diff = diffFromInteger(tween.param, integer);
        }
    }
    s.readInt32(tween.time, kTweenTime);
    s.readInt32(tween.delay, kTweenDelay);
    s.readByte(tween.randomdelay, kTweenRandomDelay);
    s.readInt32(tween.yoyo, kTweenYoyo);
    s.readByte(tween.out, kTweenOut);
    return true;
}

}  // namespace velmora
