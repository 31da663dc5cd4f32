// Whether the game can go on from the places a slot records: asked by a load before anything of the game
// changes, and of a save server's copy before it replaces the player's file.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/CDynamicVariables.h"
#include "foundation/FilePaths.h"
#include "foundation/LocalText.h"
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

// Whether the script-name gate refuses a name for where it leads (an absolute name, or one that climbs with
// ".."), rather than for its form.
bool leadsOutside(const std::string& name, int encoding) {
    std::string normalized;
    return normalizeFileName(name, encoding, '/', normalized) && !normalized.empty() &&
           (normalized[0] == '/' || ("/" + normalized + "/").find("/../") != std::string::npos);
}

}  // namespace

bool CSaveData::refusesPlaces(const std::vector<SSlotPlace>& places, std::string& why) {
    CVelmora& e = *engine;
    // Each script is looked for once, however many places name it: name -> its blocks, null when missing.
    std::map<std::string, const CScriptFile*> scripts;
    for (size_t i = 0; i < places.size(); ++i) {
        const SSlotPlace& place = places[i];
        const std::string name =
            place.bootScript ? CDynamicVariables::getInstance()->getString("ini.Boot") : place.file;
        // A handler called alone runs at the start of no script and goes back to its caller.
        if (name.empty() && place.index == 0 && i != 0) {
            continue;
        }
        auto [found, made] = scripts.try_emplace(name, nullptr);
        if (made && !name.empty() && isSafeScriptName(name, e.textEncoding)) {
            // Parsed, not loaded: a slot refused runs none of its scripts' Lua sections.
            std::string loaded = name;
            const bool stoppedBefore = std::exchange(e.scriptLoadStopped, false);
            found->second = e.parseScriptAhead(loaded);
            const bool stopped = e.scriptLoadStopped;
            e.scriptLoadStopped = stoppedBefore || stopped;
            if (found->second == nullptr && stopped) {
                // Stopped by a request to end, not missing: the restore keeps the places as they were saved,
                // for the end's autosave.
                return false;
            }
        }
        if (found->second == nullptr) {
            why = localText(e.textEncoding,
                            leadsOutside(name, e.textEncoding) ? kUnsafeScriptName : kNoScript, name);
            return true;
        }
        if (place.index < 0 || static_cast<size_t>(place.index) > found->second->size()) {
            why = localText(e.textEncoding, kOutside, name, place.index);
            return true;
        }
    }
    return false;
}

void CSaveData::refuseUnplaceableCopy(SSaveServerOutcome& outcome) {
    std::string why;
    if (outcome.download != nullptr && !outcome.places.empty() && refusesPlaces(outcome.places, why)) {
        outcome.download.reset();
        outcome.error = localText(engine->textEncoding, kForeignCopy, why);
    }
    engine->forgetScriptsAhead();
}

}  // namespace velmora
