#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/ui/CControlCanvas.h"
#include "graphics/ui/CLineEditor.h"

namespace velmora {

// Paints a one-line editor into a box of a canvas: the text scrolled sideways so that the caret stays in
// sight, the selection on a highlight, the input method's composition underlined at the caret, and the
// caret. Remembers where the caret was drawn, where the input method puts its own window.
class CLineEditorView {
public:
    static constexpr uint32_t kTextColor = 0x000000;
    static constexpr uint32_t kSelectionText = 0xFFFFFF;
    static constexpr uint32_t kSelectionBack = 0xFF3874D8;

    void draw(CControlCanvas& canvas, const CLineEditor& editor, const SBox& box, bool focused);
    // The character boundary nearest to x (canvas pixels) in the box of the last draw.
    size_t hitTest(CControlCanvas& canvas, const CLineEditor& editor, int x) const;
    // The caret (and composition) box of the last draw, in canvas pixels.
    const SBox& getCaretBox() const { return caretBox; }
    void resetScroll() { scrollX = 0.0f; }

private:
    SBox box;
    SBox caretBox;
    float scrollX = 0.0f;
};

}  // namespace velmora
