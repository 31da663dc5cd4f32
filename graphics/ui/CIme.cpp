/*
 * Feeds the window's key, text and composition messages into a text buffer that is printed into an
 * ITextInputTarget. begin registers a message handler and takes text input focus, and end removes
 * both. Every change goes through refresh, which calls onTextChanged, reprints through draw and
 * moves the system input method's rectangle to the target's caret. Enter sets finished, which
 * stops both message handling and refreshes until end or the next begin clears it.
 */
#include "graphics/ui/CIme.h"

#include "app/CWindow.h"
#include "app/VirtualKeys.h"
#include "graphics/ui/CLineEditor.h"
#include "graphics/ui/TextInputFocus.h"

namespace velmora {

CIme::CIme(CWindow* owner) : window(owner) {}

CIme::~CIme() {
    end();
}

bool CIme::begin(std::shared_ptr<ITextInputTarget> newTarget, const std::string& initialText) {
    // end runs first, so a second begin drops the earlier handler and focus before registering
    // again under the same key.
    end();
    if (window != nullptr) {
        window->addMessageHandler(
            this, [this](SMessage& message, int64_t* result) { return onMessage(message, result); });
        takeTextInputFocus(this, window->getWindowSystem());
    }
    running = true;
    target = std::move(newTarget);
    // The first text is sanitized like typed text, so control characters and broken bytes never
    // reach the target.
    text = CLineEditor::sanitize(initialText);
    refresh();
    return false;
}

void CIme::end() {
    // Clearing finished here means a finished input only comes back to life through begin, which
    // calls end first.
    finished = false;
    text.clear();
    composition.clear();
    if (running && window != nullptr) {
        window->removeMessageHandler(this);
        releaseTextInputFocus(this, window->getWindowSystem());
    }
    running = false;
}

bool CIme::onMessage(SMessage& message, int64_t* result) {
    // True is returned for messages it leaves alone: before begin, after Enter, or while another
    // object holds text input focus.
    if (!running || target == nullptr || finished || !hasTextInputFocus(this)) {
        return true;
    }
    *result = 0;
    switch (message.message) {
        case EMessage::KeyDown:
            // While the input method composes, the keys are its own.
            if (!composition.empty()) {
                return true;
            }
            if (message.wParam == kVkBack) {
                if (!text.empty()) {
                    // Drops one whole character, for example "aé" becomes "a".
                    CLineEditor::removeLastCharacter(text);
                    refresh();
                }
                return false;
            }
            if (message.wParam == kVkReturn) {
                // The input is over: the page keeps the text without the cursor, and what the script prints
                // next follows the text.
                draw(false);
                // The handlers may end and release this object: nothing of it is touched after them.
                finished = true;
                const std::string entered = text;
                const TextHandler changedHandler = onTextChanged;
                const EnterHandler enterHandler = onEnter;
                if (changedHandler) {
                    changedHandler(entered);
                }
                if (enterHandler) {
                    enterHandler();
                }
                return false;
            }
            return true;
        case EMessage::TextInput: {
            const std::string typed = CLineEditor::sanitize(message.text);
            // Committed text ends the composition, so the underline goes away even when the typed
            // text sanitizes to nothing.
            composition.clear();
            if (!typed.empty()) {
                text += typed;
            }
            refresh();
            return false;
        }
        case EMessage::TextEditing:
            composition = CLineEditor::sanitize(message.text);
            refresh();
            return false;
        default:
            return true;
    }
}

void CIme::refresh() {
    if (target == nullptr || finished) {
        return;
    }
    if (onTextChanged) {
        onTextChanged(text);
    }
    draw(true);
    if (window != nullptr && window->getHandle() != nullptr) {
        // The caret box is in window pixels, so it can go to the window system without conversion.
        const SBox caret = target->getCaretBox();
        window->getWindowSystem().setTextInputRect(window->getHandle()->getId(), caret.x, caret.y,
                                                   caret.width, caret.height);
    }
}

void CIme::draw(bool cursor) {
    // The target is cleared and printed in full each time, so the order text, underlined
    // composition, cursor sets the layout.
    target->clearText();
    target->print(text);
    target->setUnderline(true);
    target->print(composition);
    target->setUnderline(false);
    // No candidate list comes from the input method here: the cursor always follows while input runs.
    if (cursor) {
        target->print("_");
    }
    target->showPrinted();
}

}  // namespace velmora
