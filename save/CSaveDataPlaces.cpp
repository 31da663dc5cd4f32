// Whether the game can go on from the places a slot records: asked by a load before anything of the game
// changes, and of a save server's copy before it replaces the player's file.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/CSerializer.h"
#include "foundation/CVelmoraPackFile.h"
#include "foundation/FilePaths.h"
#include "foundation/LocalText.h"
#include "foundation/StringUtils.h"
#include "save/CSaveData.h"
#include "save/CSaveServerExchange.h"
#include "save/SaveFileCheck.h"
#include "script/CVelmora.h"

namespace velmora {

namespace {

const char kNoScript[] = "再開位置のスクリプトがこのゲームにありません script:%s";
const char kUnsafeScriptName[] =
    "再開位置のスクリプト名がゲームのフォルダの外を指しています（絶対パスか \"..\"） script:%s";
const char kOutside[] = "再開位置がスクリプトの外にあります script:%s index:%d";
const char kForeignCopy[] =
    "サーバのデータはこのゲームのセーブデータではないため、置き換えませんでした（%s）";

// Whether the gate of saved script names refuses a name for where it leads (an absolute name, or one that
// climbs out of the game's folder with ".."), rather than for its form (a name no file has).
bool leadsOutside(const std::string& name, int encoding) {
    std::string normalized;
    std::string plain;
    return normalizeFileName(name, encoding, '/', normalized) &&
           !collapseParentSegments(name, encoding, plain);
}

// Where a script name that the gate refuses leads: to a file of the game (true, with the name the game
// reaches it by from its folder, which the gate takes), or not. outside tells why not: it opens a file
// outside the game, or would lead out of the game's folder; else it opens nothing.
bool findInGame(const std::string& name, int encoding, std::string& inGame, bool& outside) {
    CVelmoraPackFile file;
    const bool opened = !file.open(name.c_str()) || !file.open((name + ".iet").c_str());
    if (opened && file.getNameInBase(inGame)) {
        return true;
    }
    outside = opened || leadsOutside(name, encoding);
    return false;
}

// Why a place in the script of that name is refused (the script missing, or its name leading outside), in
// the game's encoding; a long name is shown by its first characters.
std::string placeRefusal(const std::string& name, bool outside, int encoding) {
    constexpr int kShownCharacters = 256;
    std::string shown = substringByCharacters(name, 0, kShownCharacters, encoding);
    if (shown.size() < name.size()) {
        shown += localText(encoding, ours("…"));
    }
    return localText(encoding, outside ? kUnsafeScriptName : kNoScript, shown);
}

}  // namespace

bool CSaveData::refusesPlaces(std::vector<SSlotPlace>& places, std::string& why) {
    CVelmora& e = *engine;
    // Each script is looked for once, however many places name it: name -> the name the game reaches it by
    // and its blocks, null when missing.
    struct SScript {
        std::string name;
        const CScriptFile* blocks = nullptr;
        bool outside = false;
    };
    std::map<std::string, SScript> scripts;
    for (size_t i = 0; i < places.size(); ++i) {
        SSlotPlace& place = places[i];
        const std::string name = place.file;
        // A handler called alone runs at the start of no script and goes back to its caller.
        if (name.empty() && place.index == 0 && i != 0) {
            continue;
        }
        auto [found, made] = scripts.try_emplace(name, SScript{name});
        SScript& script = found->second;
        // A name that climbs or is absolute (an older engine saved such) stands for the game's file it leads
        // to, by the name the game reaches that by.
        if (made && !name.empty() &&
            (isSafeScriptName(name, e.textEncoding) ||
             findInGame(name, e.textEncoding, script.name, script.outside))) {
            // Parsed, not loaded: a slot refused runs none of its scripts' Lua sections.
            std::string loaded = script.name;
            const bool stoppedBefore = std::exchange(e.scriptLoadStopped, false);
            script.blocks = e.parseScriptAhead(loaded);
            const bool stopped = e.scriptLoadStopped;
            e.scriptLoadStopped = stoppedBefore || stopped;
            if (script.blocks == nullptr && stopped) {
                // Stopped by a request to end, not missing: the restore keeps the places as they were saved,
                // for the end's autosave.
                return false;
            }
        }
        if (script.blocks == nullptr) {
            why = placeRefusal(name, script.outside, e.textEncoding);
            return true;
        }
        if (place.index < 0 || static_cast<size_t>(place.index) > script.blocks->size()) {
            why = localText(e.textEncoding, kOutside, name, place.index);
            return true;
        }
        place.file = script.name;
    }
    return false;
}

std::string CSaveData::whyPlacesUnloadable() const {
    const CVelmora& e = *engine;
    // The scripts the game runs are there: only a name the load's gate refuses is refused here, as the load
    // would tell it.
    const auto why = [&e](const CVelmora::CCaret& caret) {
        return caret.file.empty() || isSafeScriptName(caret.file, e.textEncoding)
                   ? std::string()
                   : placeRefusal(caret.file, leadsOutside(caret.file, e.textEncoding), e.textEncoding);
    };
    for (const CVelmora::CCaret& frame : e.callStack) {
        if (std::string refusal = why(frame); !refusal.empty()) {
            return refusal;
        }
    }
    return why(e.caret);
}

void CSaveData::refuseUnplaceableCopy(SSaveServerOutcome& outcome) {
    if (outcome.download == nullptr || outcome.slot.payload == nullptr) {
        return;
    }
    CSerializer reader;
    reader.beginRead(outcome.slot.readMode, std::move(outcome.slot.payload));
    if (std::string why; refusesRecord(reader, why)) {
        outcome.download.reset();
        outcome.error = localText(engine->textEncoding, kForeignCopy, why);
    }
    engine->forgetScriptsAhead();
}

}  // namespace velmora
