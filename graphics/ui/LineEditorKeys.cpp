/*
 * Maps one virtual key to an action on a line editor. Shift extends the selection on caret moves,
 * and Control separates the shortcuts A, C, X and V from plain letters. The clipboard is reached
 * through the window system passed in, while the editor's own boolean results tell whether the
 * text changed.
 */
#include "graphics/ui/LineEditorKeys.h"

#include <string>

#include "app/VirtualKeys.h"
#include "graphics/ui/CLineEditor.h"
#include "platform/IWindowSystem.h"

namespace velmora {

EEditingKey applyEditingKey(CLineEditor& editor, int key, bool shiftDown, bool controlDown,
                            IWindowSystem& system, bool& textChanged) {
    // Reset first so that every return leaves a meaningful value; caret moves and selection never
    // set it.
    textChanged = false;
    switch (key) {
        case kVkBack:
            textChanged = editor.backspace();
            return EEditingKey::Handled;
        case kVkDelete:
            textChanged = editor.deleteForward();
            return EEditingKey::Handled;
        case kVkLeft:
            editor.moveLeft(shiftDown);
            return EEditingKey::Handled;
        case kVkRight:
            editor.moveRight(shiftDown);
            return EEditingKey::Handled;
        case kVkHome:
            editor.moveHome(shiftDown);
            return EEditingKey::Handled;
        case kVkEnd:
            editor.moveEnd(shiftDown);
            return EEditingKey::Handled;
        case kVkA:
            if (!controlDown) {
                return EEditingKey::Ignored;
            }
            editor.selectAll();
            return EEditingKey::Handled;
        case kVkC:
        case kVkX:
            if (!controlDown || !editor.hasSelection()) {
                return EEditingKey::Ignored;
            }
            system.setClipboardText(editor.getSelectedText());
            // A cut first copies the selection, then calls backspace while that selection is still
            // present.
            if (key == kVkX) {
                textChanged = editor.backspace();
            }
            return EEditingKey::Handled;
        case kVkV: {
            if (!controlDown) {
                return EEditingKey::Ignored;
            }
            std::string pasted;
            // getClipboardText returns true when the read fails; the key then counts as Ignored
            // and the text stays untouched.
            if (system.getClipboardText(pasted)) {
                return EEditingKey::Ignored;
            }
            // Only the text before the first CR or LF is inserted: "ab\r\ncd" inserts "ab". With
            // no line break, find_first_of gives npos and substr keeps the whole string.
            textChanged = editor.insert(pasted.substr(0, pasted.find_first_of("\r\n")));
            return EEditingKey::Handled;
        }
        // Enter, plain characters and every other key are left for the caller to handle.
        default:
            return EEditingKey::NotEditing;
    }
}

}  // namespace velmora
