#pragma once

#include <string>

#include "foundation/TextEncoding.h"

namespace velmora {

// A scenario in the shape real ones have: labels, tags with parameters, text lines with click waits,
// comments, conditions and loops. Text is Japanese in the requested encoding.
inline std::string makeScript(size_t size, int encoding) {
    const std::string sentence =
        encoding == kEncodingShiftJis
            ? "\x82\xB1\x82\xEA\x82\xCD\x83\x65\x83\x58\x83\x67\x82\xC5\x82\xB7\x81\x42"
            : "\xE3\x81\x93\xE3\x82\x8C\xE3\x81\xAF\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"
              "\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82";
    std::string script;
    script.reserve(size + 1024);
    for (int scene = 0; script.size() < size; ++scene) {
        script += "*scene" + std::to_string(scene) + "\n";
        script += "[lyc id=bg file=\"bg/room" + std::to_string(scene % 17) + "\" alpha=255]\n";
        script += "; narration\n";
        for (int i = 0; i < 6; ++i) {
            script += sentence + sentence + "[r]\n" + sentence + "@\n";
        }
        script +=
            "[if estimate=$f.count>3]\n  [var name=f.count data=0]\n[else]\n  [var name=f.count "
            "data=$f.count+1]\n[/if]\n";
        script += "[loop estimate=\"$t.i<3\"][var name=t.i data=$t.i+1][/loop]\n";
        script += "[jump label=scene" + std::to_string(scene + 1) + "] // next\n\n";
    }
    return script;
}

}  // namespace velmora
