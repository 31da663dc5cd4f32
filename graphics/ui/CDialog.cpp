/*
 * Shows a dialog inside the window: a message with OK and optional Cancel, or a one-line text
 * field. open measures the text, runs layout to size and centre a CControlCanvas, hooks the
 * window's messages and text input focus, and adds the canvas layer to the stage's window views.
 * onMessage passes keys, text and mouse input to handlers that change focus, scroll position or
 * the line editor; each change ends in redraw, which repaints the whole canvas and presents it.
 * finish gathers the text, calls close, and only then runs the close handler.
 */
#include "graphics/ui/CDialog.h"

#include <algorithm>

#include "app/CWindow.h"
#include "app/Clock.h"
#include "app/VirtualKeys.h"
#include "graphics/CStage.h"
#include "graphics/layer/ILayer.h"
#include "graphics/ui/LineEditorKeys.h"
#include "graphics/ui/TextInputFocus.h"

namespace velmora {

namespace {

constexpr uint32_t kFace = 0xFFF0F0F0u;
constexpr uint32_t kFrame = 0xFF7A7A7Au;
constexpr uint32_t kCaption = 0xFF2B4F81u;
constexpr uint32_t kCaptionText = 0xFFFFFF;
constexpr uint32_t kButtonFace = 0xFFE1E1E1u;
constexpr uint32_t kButtonPressed = 0xFFCCE4F7u;
constexpr uint32_t kFocusRing = 0xFF0078D7u;
constexpr uint32_t kEditBack = 0xFFFFFFFFu;
constexpr uint32_t kTrack = 0xFFE6E6E6u;
constexpr uint32_t kThumb = 0xFFA6A6A6u;
// For this many milliseconds after open, finish ignores Return, Escape, Space and button clicks.
constexpr uint32_t kGuardMs = 500;
// Sizes a script may ask for, in pixels.
constexpr int kMaxFontHeight = 256;
constexpr int kMaxMinWidth = 8192;

// Splits on '\n', drops a trailing '\r' and sanitizes each line. It always returns at least one
// line: "" gives one empty line, and "a\r\nb\n" gives "a", "b", "".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        result.push_back(CLineEditor::sanitize(line));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return result;
}

}  // namespace

CDialog::CDialog(CWindow* owner, CStage& owningStage) : window(owner), stage(owningStage) {}

// close removes the message handler, whose lambda holds this, before the dialog goes.
CDialog::~CDialog() {
    close();
}

// Returns true on failure: already open, no window or handle, no font, or no layout. In each of
// these cases nothing is hooked up.
bool CDialog::open(const std::string& newTitle, const std::string& text, bool cancel, bool textField,
                   CloseHandler handler, int fontSize, int minWidth, bool applyDesktopScale) {
    if (opened || window == nullptr || window->getHandle() == nullptr) {
        return true;
    }
    // The canvas is made on the first open and kept for later ones.
    if (canvas == nullptr) {
        canvas = std::make_unique<CControlCanvas>(stage.getRenderer());
    }
    textFieldMode = textField;
    withCancel = cancel;
    title = CLineEditor::sanitize(newTitle);
    // The desktop's scale is not known here; sizes are taken as pixels either way.
    (void)applyDesktopScale;
    fontHeight = std::clamp(fontSize, 1, kMaxFontHeight);
    minClientWidth = std::clamp(minWidth, 0, kMaxMinWidth);
    // Fixed metrics in pixels, set again on each open before layout uses them.
    margin = 12;
    buttonWidth = 96;
    buttonHeight = 32;
    scrollBarSize = 16;
    if (canvas->setFontSize(fontHeight)) {
        return true;
    }
    lines = splitLines(text);
    // lines.front() always exists, because splitLines returns at least one line.
    editor.setText(textFieldMode ? lines.front() : std::string());
    editorView.resetScroll();
    scrollX = scrollY = 0;
    // The title and the widest line, measured once at the font's own size.
    titleWidth = static_cast<int>(canvas->measureText(title) + 0.999f);
    messageWidth = 0;
    if (!textFieldMode) {
        for (const std::string& line : lines) {
            messageWidth = std::max(messageWidth, static_cast<int>(canvas->measureText(line) + 0.999f));
        }
    }
    // A failed layout returns before the handler is stored or anything is hooked up.
    if (layout()) {
        return true;
    }
    onClose = std::move(handler);
    // Start of the guard that finish checks.
    openTime = getMilliseconds();
    opened = true;
    focus = textFieldMode ? FocusEdit : FocusOk;
    pressedButton = 0;
    selecting = shiftDown = controlDown = false;
    window->addMessageHandler(
        this, [this](SMessage& message, int64_t* result) { return onMessage(message, result); });
    stage.windowViews.push_back(canvas->getLayer());
    takeTextInputFocus(this, window->getWindowSystem());
    redraw();
    return false;
}

// Returns true on failure; on success it sets the dialog box, edit box, buttons and scroll bars.
// If the message is 300 wide and only 200 fits, width becomes 200 with a horizontal bar, and
// height grows by the bar; if that no longer fits, a vertical bar is added too.
bool CDialog::layout() {
    int parentWidth = 0;
    int parentHeight = 0;
    window->getHandle()->getClientSize(parentWidth, parentHeight);
    if (parentWidth <= 0 || parentHeight <= 0) {
        // A minimized window reports no client area, so it is restored and measured once more.
        if (window->getHandle()->isMinimized()) {
            window->getHandle()->restore();
            window->getHandle()->getClientSize(parentWidth, parentHeight);
        }
        if (parentWidth <= 0 || parentHeight <= 0) {
            return true;
        }
    }
    captionHeight = fontHeight + margin;
    const int availableWidth = parentWidth;
    const int availableHeight = parentHeight - captionHeight;
    if (availableHeight <= 0) {
        return true;
    }
    // Room for the buttons side by side, and for the message with the editor's margins.
    const int buttonsWidth = withCancel ? 2 * (buttonWidth + margin) : buttonWidth + 2 * margin;
    int width = std::max(minClientWidth, buttonsWidth);
    if (!textFieldMode) {
        width = std::max(width, contentWidth() + 2 * margin);
    }
    const int lineCount = static_cast<int>(lines.size());
    // Buttons, three margins (above the message, between it and the buttons, below them), the
    // lines and 4 extra pixels.
    int height = buttonHeight + 3 * margin + lineCount * fontHeight + 4;
    verticalBar = horizontalBar = false;
    if (!textFieldMode) {
        if (width > availableWidth) {
            width = availableWidth;
            if (height > availableHeight) {
                verticalBar = horizontalBar = true;
                height = availableHeight;
            } else {
                horizontalBar = true;
                height += scrollBarSize;
                if (height > availableHeight) {
                    verticalBar = true;
                    height = availableHeight;
                }
            }
        } else if (height > availableHeight) {
            width += scrollBarSize;
            verticalBar = true;
            height = availableHeight;
            if (width > availableWidth) {
                width = availableWidth;
                horizontalBar = true;
            }
        }
    }
    // The caption holds the whole title with a margin on both sides, as far as the window allows.
    width = std::min(std::max(width, titleWidth + 2 * margin), availableWidth);
    height = std::min(height, availableHeight);
    box.width = width;
    box.height = height + captionHeight;
    // Centred in the client area, pinned to the top left when the box is larger.
    box.x = std::max(0, (parentWidth - box.width) / 2);
    box.y = std::max(0, (parentHeight - box.height) / 2);
    editBox = SBox{margin, captionHeight + margin, std::max(1, width - 2 * margin),
                   std::max(1, height - 3 * margin - buttonHeight)};
    const int buttonY = captionHeight + height - buttonHeight - margin;
    if (withCancel) {
        // Each button is centred in its half: at width 300, OK starts at 27 and Cancel at 177.
        const int half = width / 2;
        okBox = SBox{(half - buttonWidth) / 2, buttonY, buttonWidth, buttonHeight};
        cancelBox = SBox{okBox.x + half, buttonY, buttonWidth, buttonHeight};
    } else {
        okBox = SBox{(width - buttonWidth) / 2, buttonY, buttonWidth, buttonHeight};
        cancelBox = SBox{};
    }
    if (canvas->resize(box.width, box.height)) {
        return true;
    }
    canvas->getLayer()->setLeft(static_cast<float>(box.x));
    canvas->getLayer()->setTop(static_cast<float>(box.y));
    // Keeps the scroll position inside the new view.
    clampScroll();
    return false;
}

// Does nothing if not open. The canvas stays for a later open; the close handler is cleared by
// finish, not here.
void CDialog::close() {
    if (!opened) {
        return;
    }
    opened = false;
    if (window != nullptr) {
        window->removeMessageHandler(this);
        releaseTextInputFocus(this, window->getWindowSystem());
    }
    auto& views = stage.windowViews;
    // Removes every copy of the canvas layer from the stage's views.
    views.erase(std::remove(views.begin(), views.end(), canvas->getLayer()), views.end());
    editor.setText(std::string());
    lines.clear();
}

void CDialog::finish(bool ok) {
    if (getMilliseconds() - openTime < kGuardMs) {
        return;  // the key or click that opened the dialog
    }
    std::string text;
    // A text field yields the editor's text; a message yields its lines joined with "\r\n".
    if (textFieldMode) {
        text = editor.getText();
    } else {
        for (size_t i = 0; i < lines.size(); ++i) {
            text += (i == 0 ? "" : "\r\n") + lines[i];
        }
    }
    // Closed before the callback runs, so that the callback may open the dialog again.
    CloseHandler handler = std::move(onClose);
    onClose = nullptr;
    close();
    if (handler) {
        handler(ok, text);
    }
}

// Keyboard, text and mouse messages return false; Size, FocusLost and all others return true, as
// does every message once the dialog is closed.
bool CDialog::onMessage(SMessage& message, int64_t* result) {
    if (!opened) {
        return true;
    }
    *result = 0;
    switch (message.message) {
        case EMessage::KeyDown:
            onKeyDown(static_cast<int>(message.wParam));
            return false;
        case EMessage::KeyUp:
            // Shift and Control are tracked here, on their own key messages, and cleared on
            // FocusLost.
            if (message.wParam == kVkShift) {
                shiftDown = false;
            } else if (message.wParam == kVkControl) {
                controlDown = false;
            }
            return false;
        case EMessage::TextInput:
            if (textFieldMode && focus == FocusEdit && hasTextInputFocus(this) && !controlDown) {
                // Committed text replaces any composition in progress; it is ignored while Control
                // is down.
                editor.setComposition(std::string(), 0);
                if (editor.insert(message.text)) {
                    redraw();
                }
            }
            return false;
        case EMessage::TextEditing:
            if (textFieldMode && focus == FocusEdit && hasTextInputFocus(this)) {
                editor.setComposition(message.text, static_cast<size_t>(message.wParam));
                redraw();
            }
            return false;
        case EMessage::LButtonDown:
            // Client coordinates become dialog coordinates by subtracting the box origin.
            onButtonDown(pointParamX(message.lParam) - box.x, pointParamY(message.lParam) - box.y);
            return false;
        case EMessage::LButtonUp:
            onButtonUp(pointParamX(message.lParam) - box.x, pointParamY(message.lParam) - box.y);
            return false;
        case EMessage::MouseMove:
            if (selecting) {
                // While dragging, the caret moves with the selection anchor kept.
                editor.setCaret(editorView.hitTest(*canvas, editor, pointParamX(message.lParam) - box.x), true);
                redraw();
            }
            return false;
        case EMessage::MouseWheel: {
            // The signed high word: 120 per notch gives 3 lines, so -120 scrolls down 3 *
            // fontHeight. Integer division turns a delta under 120 into no scroll.
            const auto delta = static_cast<int16_t>(highWord(message.wParam));
            if (!textFieldMode) {
                scrollBy(0, -delta / 120 * 3 * fontHeight);
            }
            return false;
        }
        case EMessage::RButtonDown:
        case EMessage::RButtonUp:
        case EMessage::MButtonDown:
        case EMessage::MButtonUp:
            return false;
        case EMessage::Size:
            // The window changed size: centre again in the new client area.
            if (!layout()) {
                redraw();
            }
            return true;
        case EMessage::FocusLost:
            shiftDown = controlDown = false;
            return true;
        default:
            return true;
    }
}

// Return and Escape finish from any focus; Space presses only the focused button.
bool CDialog::onKeyDown(int key) {
    switch (key) {
        case kVkShift:
            shiftDown = true;
            return true;
        case kVkControl:
            controlDown = true;
            return true;
        case kVkReturn:
            finish(true);
            return true;
        case kVkEscape:
            finish(false);
            return true;
        case kVkTab:
            // edit -> OK -> Cancel (when there is one) -> edit; a message has no stop of its own.
            if (focus == FocusEdit) {
                focus = FocusOk;
            } else if (focus == FocusOk) {
                // A message without Cancel keeps focus on OK.
                focus = withCancel ? FocusCancel : (textFieldMode ? FocusEdit : FocusOk);
            } else {
                focus = textFieldMode ? FocusEdit : FocusOk;
            }
            redraw();
            return true;
        case kVkSpace:
            if (focus == FocusOk) {
                finish(true);
            } else if (focus == FocusCancel) {
                finish(false);
            }
            return true;
        default:
            break;
    }
    if (!textFieldMode) {
        switch (key) {
            case kVkUp:
                scrollBy(0, -fontHeight);
                break;
            case kVkDown:
                scrollBy(0, fontHeight);
                break;
            case kVkPageUp:
                scrollBy(0, -editBox.height);
                break;
            case kVkPageDown:
                scrollBy(0, editBox.height);
                break;
            case kVkLeft:
                scrollBy(-fontHeight, 0);
                break;
            case kVkRight:
                scrollBy(fontHeight, 0);
                break;
            case kVkHome:
                // Large negative steps; clampScroll brings them to the top left.
                scrollBy(-contentWidth(), -contentHeight());
                break;
            case kVkEnd:
                scrollBy(0, contentHeight());
                break;
            default:
                break;
        }
        return true;
    }
    // Keys go to the editor only while the field has focus and no composition is open.
    if (focus != FocusEdit || !editor.getComposition().empty()) {
        return true;  // the input method has the keys while it composes
    }
    bool textChanged = false;
    if (applyEditingKey(editor, key, shiftDown, controlDown, window->getWindowSystem(), textChanged) ==
        EEditingKey::Handled) {
        redraw();
    }
    return true;
}

// pressedButton is 1 for OK and 2 for Cancel; finish waits for the release over the same button.
void CDialog::onButtonDown(int x, int y) {
    if (okBox.contains(x, y)) {
        pressedButton = 1;
        focus = FocusOk;
    } else if (withCancel && cancelBox.contains(x, y)) {
        pressedButton = 2;
        focus = FocusCancel;
    } else if (editBox.contains(x, y)) {
        if (textFieldMode) {
            focus = FocusEdit;
            editor.setCaret(editorView.hitTest(*canvas, editor, x), shiftDown);
            selecting = true;
        } else {
            // A click on a scroll bar's track pages towards it.
            const int right = editBox.x + editBox.width;
            const int bottom = editBox.y + editBox.height;
            // The halves are those of the whole edit box, not the thumb position.
            if (verticalBar && x >= right - scrollBarSize) {
                scrollBy(0, y < editBox.y + editBox.height / 2 ? -editBox.height : editBox.height);
            } else if (horizontalBar && y >= bottom - scrollBarSize) {
                scrollBy(x < editBox.x + editBox.width / 2 ? -editBox.width : editBox.width, 0);
            }
        }
    }
    redraw();
}

// finish may close the dialog, so redraw only if it is still open.
void CDialog::onButtonUp(int x, int y) {
    selecting = false;
    const int pressed = pressedButton;
    pressedButton = 0;
    if (pressed == 1 && okBox.contains(x, y)) {
        finish(true);
    } else if (pressed == 2 && cancelBox.contains(x, y)) {
        finish(false);
    }
    if (opened) {
        redraw();
    }
}

// The limit is content size minus the view: content 500 in a 200 view allows 0 to 300.
void CDialog::clampScroll() {
    const int viewWidth = editBox.width - (verticalBar ? scrollBarSize : 0);
    const int viewHeight = editBox.height - (horizontalBar ? scrollBarSize : 0);
    scrollX = std::clamp(scrollX, 0, std::max(0, contentWidth() - viewWidth));
    scrollY = std::clamp(scrollY, 0, std::max(0, contentHeight() - viewHeight));
}

void CDialog::scrollBy(int dx, int dy) {
    const int oldX = scrollX;
    const int oldY = scrollY;
    scrollX += dx;
    scrollY += dy;
    clampScroll();
    // Redraws only when the clamped position actually moved.
    if (scrollX != oldX || scrollY != oldY) {
        redraw();
    }
}

void CDialog::drawButton(const SBox& button, const char* caption, bool focused, bool pressed) {
    canvas->fillBox(button, pressed ? kButtonPressed : kButtonFace);
    canvas->frameBox(button, focused ? kFocusRing : kFrame);
    if (focused) {
        // Focus shows as a second ring just inside the first, two pixels in all.
        canvas->frameBox(SBox{button.x + 1, button.y + 1, button.width - 2, button.height - 2}, kFocusRing);
    }
    const float width = canvas->measureText(caption);
    const float x = static_cast<float>(button.x) + (static_cast<float>(button.width) - width) * 0.5f;
    const int y = button.y + (button.height - canvas->getFontSize()) / 2;
    canvas->drawText(x, y, caption, 0x000000, false, button);
}

void CDialog::drawMessage() {
    const int viewWidth = editBox.width - (verticalBar ? scrollBarSize : 0);
    const int viewHeight = editBox.height - (horizontalBar ? scrollBarSize : 0);
    const SBox view{editBox.x, editBox.y, std::max(0, viewWidth), std::max(0, viewHeight)};
    // Lines start 2 pixels in and move with the scroll position; only those crossing the view are
    // drawn.
    int y = editBox.y + 2 - scrollY;
    for (const std::string& line : lines) {
        if (y + fontHeight > view.y && y < view.y + view.height) {
            canvas->drawText(static_cast<float>(editBox.x + 2 - scrollX), y, line, 0x000000, false, view);
        }
        y += fontHeight;
    }
    if (verticalBar) {
        const SBox track{editBox.x + viewWidth, editBox.y, scrollBarSize, viewHeight};
        canvas->fillBox(track, kTrack);
        const int content = std::max(1, contentHeight());
        // The thumb is proportional, at least 8 pixels. Track 200 and content 800 give a 50-pixel
        // thumb; at scrollY 300 of a 600 range its top sits 75 pixels down.
        const int thumb = std::max(8, track.height * std::min(track.height, content) / content);
        const int range = std::max(1, content - viewHeight);
        const int top = track.y + (track.height - thumb) * scrollY / range;
        canvas->fillBox(SBox{track.x + 2, top, scrollBarSize - 4, thumb}, kThumb);
    }
    if (horizontalBar) {
        const SBox track{editBox.x, editBox.y + viewHeight, viewWidth, scrollBarSize};
        canvas->fillBox(track, kTrack);
        const int content = std::max(1, contentWidth());
        const int thumb = std::max(8, track.width * std::min(track.width, content) / content);
        const int range = std::max(1, content - viewWidth);
        const int left = track.x + (track.width - thumb) * scrollX / range;
        canvas->fillBox(SBox{left, track.y + 2, thumb, scrollBarSize - 4}, kThumb);
    }
    // The corner where the bars meet gets the face colour.
    if (verticalBar && horizontalBar) {
        canvas->fillBox(SBox{editBox.x + viewWidth, editBox.y + viewHeight, scrollBarSize, scrollBarSize},
                        kFace);
    }
}

// Repaints everything in order: face, caption, title, frame, body, buttons; then presents.
void CDialog::redraw() {
    if (!opened || canvas == nullptr) {
        return;
    }
    canvas->fill(kFace);
    canvas->fillBox(SBox{0, 0, box.width, captionHeight}, kCaption);
    const SBox captionClip{margin, 0, std::max(0, box.width - 2 * margin), captionHeight};
    canvas->drawText(static_cast<float>(margin), (captionHeight - fontHeight) / 2, title, kCaptionText, false,
                     captionClip);
    canvas->frameBox(SBox{0, 0, box.width, box.height}, kFrame);
    if (textFieldMode) {
        canvas->fillBox(editBox, kEditBack);
        canvas->frameBox(editBox, focus == FocusEdit ? kFocusRing : kFrame);
        const SBox inner{editBox.x + 2, editBox.y + 1, std::max(1, editBox.width - 4),
                         std::max(1, editBox.height - 2)};
        editorView.draw(*canvas, editor, inner, focus == FocusEdit);
        placeInputMethod();
    } else {
        drawMessage();
    }
    drawButton(okBox, "OK", focus == FocusOk, pressedButton == 1);
    if (withCancel) {
        drawButton(cancelBox, "Cancel", focus == FocusCancel, pressedButton == 2);
    }
    canvas->present();
}

// Gives the input method the caret's box in client coordinates, adding the dialog's origin.
void CDialog::placeInputMethod() {
    const SBox& caret = editorView.getCaretBox();
    window->getWindowSystem().setTextInputRect(window->getHandle()->getId(), box.x + caret.x, box.y + caret.y,
                                               caret.width, caret.height);
}

}  // namespace velmora
