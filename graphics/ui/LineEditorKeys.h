#pragma once

namespace velmora {

class CLineEditor;
class IWindowSystem;

enum class EEditingKey {
    NotEditing,  // not a key of the line editor
    Ignored,     // an editing key that did nothing (a letter without Control, a copy without a selection)
    Handled,     // the caret, the selection or the text moved: the control is drawn again
};

// The editing keys every one-line field shares: caret moves (with Shift, the selection), Backspace, Delete,
// select all, copy, cut and paste through the desktop's clipboard. A paste keeps its first line only.
// textChanged tells whether the text itself changed.
EEditingKey applyEditingKey(CLineEditor& editor, int key, bool shiftDown, bool controlDown,
                            IWindowSystem& system, bool& textChanged);

}  // namespace velmora
