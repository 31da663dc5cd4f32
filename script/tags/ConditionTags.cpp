// "if", "elseif" and "loop". The parser compiles the structures into these blocks and internal jumps, each
// carrying the index of the block to go on with when its condition is false; "else", "/if" and "/loop"
// leave no block of their own.
#include "script/CVelmora.h"

namespace velmora {

void CVelmora::registerConditionTags() {
    for (const char* name : {"if", "elseif", "loop"}) {
        addTag(name, &CVelmora::tagIf);
    }
}

// The condition is usually a "$" expression, evaluated to "1" or "0" before the handler runs; anything
// else reads as its leading decimal integer, so a missing condition is false. The parser closes a structure
// left open at the end of the file, so every block here carries its jump index.
void CVelmora::tagIf(CScriptBlock& block, bool) {
    if (block.getIntParam("estimate") != 0) {
        return;
    }
    caret.index = block.getIntParam(kJumpIndexParam);
}

}  // namespace velmora
