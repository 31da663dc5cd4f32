/*
 * Holds the fixed set of tag names that a restored slot may replay, and answers whether a name
 * belongs to it.
 */
#include "save/ReplayRules.h"

#include <set>

namespace velmora {

namespace {

// A function-local static, so the set is built once on the first call and then shared by every
// later call.
const std::set<std::string>& replayableTags() {
    static const std::set<std::string> tags = {
        // Message text of the current page.
        "print",
        "rt",
        "scein",
        "sceout",
        "fontinit",
        "font",
        "/font",
        "prohibit",
        "indent",
        "indentmodify",
        "wordparts",
        "ruby",
        "/ruby",
        "link",
        "/link",
        "voice",
        "/voice",
        // Layers, their tweens, events and edits, and layer movies.
        "lyc",
        "lyprop",
        "lytween",
        "lyevent",
        "lyedit",
        "lyrename",
        "anime",
        "video",
        "setonclick",
        "setonrollover",
        "setonrollout",
        "setondragin",
        "setondrag",
        "setondragout",
        "delonclick",
        "delonrollover",
        "delonrollout",
        "delondragin",
        "delondrag",
        "delondragout",
        // Looping music and sound effects.
        "splay",
        "sfadein",
        "sxfade",
        "seplay",
        "sefadein",
    };
    return tags;
}

}  // namespace

// An exact, case-sensitive match: "font" is found but "Font" is not.
bool isReplayableTag(const std::string& name) {
    return replayableTags().count(name) != 0;
}

}  // namespace velmora
