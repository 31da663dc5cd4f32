// Names of the tag table whose subsystems are not built yet. Each is a known tag (so it is never taken for
// a macro), and using one says plainly that it does not work yet.
#include "script/CVelmora.h"

namespace velmora {

namespace {

const char kNotAvailable[] = "このタグはまだ使えません。";

const char* const kPendingTags[] = {
    // Layers, tweens, events, transitions and screenshots.
    "lyc", "lydel", "animedel", "lyrename", "lyprop", "lyshader", "lyevent", "lydrag", "lyedit", "lysave",
    "lytween", "lytweendel", "tweenset", "/tweenset", "anime", "flip", "trans", "takess", "savess",
    // Text, fonts and backlog.
    "print", "rt", "rp", "scein", "sceout", "fontdefault", "fontinit", "font", "/font", "scetween", "prohibit",
    "indent", "indentmodify", "wordparts", "ruby", "/ruby", "link", "/link", "linkreset", "linkenable",
    "linkdisable", "chgmsg", "/chgmsg", "backloglayer", "writebacklog", "glyph", "backlog",
};

// The event registration tags: "seton" and "delon" joined with each event name.
const char* const kEventNames[] = {
    "click", "rollover", "rollout", "dragin", "drag", "dragout", "push", "automodein", "automodeout",
    "commandskipin", "commandskipout", "controlskipin", "controlskipout", "hidein", "hideout", "backlogin",
    "backlogout", "windowbutton", "dirchg", "videofinish", "soundfinish",
};

}  // namespace

void CVelmora::registerPendingTags() {
    auto addPending = [this](const std::string& name) {
        if (tagTable.count(name) == 0) {
            addTag(name, &CVelmora::tagNotAvailable);
        }
    };
    for (const char* name : kPendingTags) {
        addPending(name);
    }
    for (const char* event : kEventNames) {
        addPending(std::string("seton") + event);
        addPending(std::string("delon") + event);
    }
}

void CVelmora::tagNotAvailable(CScriptBlock& block, bool) { logBlock(LogError, &block, kNotAvailable); }

}  // namespace velmora
