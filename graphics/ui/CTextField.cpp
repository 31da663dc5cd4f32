/*
 * A one-line text field painted on its own canvas layer, which joins the stage's windowViews at
 * box, in window pixels. The first create hooks the window's messages and takes text input focus,
 * and the destructor undoes both and removes the layer. onMessage feeds editing keys, typed text
 * and composition into the CLineEditor, and redraw paints it through CLineEditorView and moves the
 * input method's rectangle. onChange gets the content before each typed character and Backspace,
 * and on Enter before onEnter.
 */
#include "graphics/ui/CTextField.h"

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

constexpr uint32_t kEnterGuardMs = 1000;
constexpr int kMaxSide = 8192;

}  // namespace

CTextField::CTextField(CWindow* owner, CStage& owningStage) : window(owner), stage(owningStage) {}

CTextField::~CTextField() {
    if (created) {
        window->removeMessageHandler(this);
        releaseTextInputFocus(this, window->getWindowSystem());
        auto& views = stage.windowViews;
        views.erase(std::remove(views.begin(), views.end(), canvas->getLayer()), views.end());
    }
}

bool CTextField::create(int x, int y, int width, int height, const std::string& text) {
    // True means failure; a side outside 1 to 8192 is refused before any canvas is made.
    if (window == nullptr || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
        return true;
    }
    if (canvas == nullptr) {
        canvas = std::make_unique<CControlCanvas>(stage.getRenderer());
    }
    // The font fills the field's height (less its border).
    if (canvas->setFontSize(std::max(1, height - 4)) || canvas->resize(width, height)) {
        return true;
    }
    box = SBox{x, y, width, height};
    canvas->getLayer()->setLeft(static_cast<float>(x));
    canvas->getLayer()->setTop(static_cast<float>(y));
    // Later calls only move and resize; the handler, layer and focus are set up once, matching the
    // single removal in the destructor.
    if (!created) {
        created = true;
        createTime = getMilliseconds();
        window->addMessageHandler(
            this, [this](SMessage& message, int64_t* result) { return onMessage(message, result); });
        stage.windowViews.push_back(canvas->getLayer());
        takeTextInputFocus(this, window->getWindowSystem());
    }
    // An empty text keeps the current content, so create can move or resize the field without
    // clearing it.
    if (!text.empty()) {
        editor.setText(text);
    }
    redraw();
    return false;
}

void CTextField::reportChange() {
    if (onChange) {
        onChange(editor.getText());
    }
}

bool CTextField::onMessage(SMessage& message, int64_t* result) {
    if (!created) {
        return true;
    }
    *result = 0;
    const bool focused = hasTextInputFocus(this);
    switch (message.message) {
        case EMessage::SysKeyDown:
            if (!focused) {
                return true;
            }
            // While focused every system key is consumed; F4 among them is turned into a Destroy
            // message for the window.
            if (message.wParam == kVkF4) {
                window->postMessage(EMessage::Destroy);
            }
            return false;
        case EMessage::KeyUp:
            // Releases are tracked even without focus, so a modifier pressed while focused does
            // not stay down.
            if (message.wParam == kVkShift) {
                shiftDown = false;
            } else if (message.wParam == kVkControl) {
                controlDown = false;
            }
            return !focused;
        case EMessage::KeyDown: {
            if (!focused) {
                return true;
            }
            const auto key = static_cast<int>(message.wParam);
            // While a composition is open every key is consumed unchanged.
            if (!editor.getComposition().empty()) {
                return false;  // the input method's keys
            }
            switch (key) {
                case kVkShift:
                    shiftDown = true;
                    return false;
                case kVkControl:
                    controlDown = true;
                    return false;
                case kVkReturn:
                    // Enter does nothing until more than 1000 ms after the first create.
                    if (getMilliseconds() - createTime > kEnterGuardMs) {
                        // The whole content goes with Enter, the last character typed included; the handlers
                        // may release the field.
                        const ChangeHandler changedHandler = onChange;
                        const EnterHandler enterHandler = onEnter;
                        const std::string content = editor.getText();
                        if (changedHandler) {
                            changedHandler(content);
                        }
                        if (enterHandler) {
                            enterHandler();
                        }
                    }
                    return false;
                default: {
                    // Backspace reports the content before the edit, as typed characters do below.
                    if (key == kVkBack) {
                        reportChange();
                    }
                    bool textChanged = false;
                    // Keys that are not editing keys are consumed without a redraw.
                    if (applyEditingKey(editor, key, shiftDown, controlDown, window->getWindowSystem(),
                                        textChanged) == EEditingKey::NotEditing) {
                        return false;
                    }
                    break;
                }
            }
            redraw();
            return false;
        }
        case EMessage::TextInput: {
            // Text arriving while Control is down is consumed without effect; without focus it
            // passes on.
            if (!focused || controlDown) {
                return !focused;
            }
            editor.setComposition(std::string(), 0);
            // Each character reports the content before it, as it is typed.
            const std::string typed = CLineEditor::sanitize(message.text);
            size_t i = 0;
            while (i < typed.size()) {
                // After sanitize every character is valid, so each pass inserts exactly one whole
                // character.
                const size_t length = std::max<size_t>(1, CLineEditor::characterLength(typed, i));
                reportChange();
                editor.insert(typed.substr(i, length));
                i += length;
            }
            redraw();
            return false;
        }
        case EMessage::TextEditing:
            if (!focused) {
                return true;
            }
            // wParam is taken as the input method's cursor in characters.
            editor.setComposition(message.text, static_cast<size_t>(message.wParam));
            redraw();
            return false;
        case EMessage::LButtonDown: {
            const int x = pointParamX(message.lParam);
            const int y = pointParamY(message.lParam);
            // Clicks outside the box pass on; a click inside takes text input focus for this
            // field.
            if (!box.contains(x, y)) {
                return true;
            }
            takeTextInputFocus(this, window->getWindowSystem());
            // hitTest works in canvas pixels, so the window x is shifted by box.x; Shift with a
            // click extends the selection.
            editor.setCaret(view.hitTest(*canvas, editor, x - box.x), shiftDown);
            selecting = true;
            redraw();
            return false;
        }
        case EMessage::MouseMove:
            if (selecting) {
                editor.setCaret(view.hitTest(*canvas, editor, pointParamX(message.lParam) - box.x), true);
                redraw();
            }
            // Mouse moves are passed on even while a drag selects.
            return true;
        case EMessage::LButtonUp:
            selecting = false;
            return true;
        default:
            return true;
    }
}

void CTextField::redraw() {
    canvas->fill(0xFFFFFFFFu);
    canvas->frameBox(SBox{0, 0, box.width, box.height}, 0xFF7A7A7Au);
    // The inner area leaves 2 pixels at each side and 1 at top and bottom inside the frame.
    const SBox inner{2, 1, std::max(1, box.width - 4), std::max(1, box.height - 2)};
    const bool focused = hasTextInputFocus(this);
    view.draw(*canvas, editor, inner, focused);
    canvas->present();
    if (focused && window->getHandle() != nullptr) {
        const SBox& caret = view.getCaretBox();
        // The view's caret box is in canvas pixels; adding box.x and box.y turns it into window
        // pixels for the input method.
        window->getWindowSystem().setTextInputRect(window->getHandle()->getId(), box.x + caret.x,
                                                   box.y + caret.y, caret.width, caret.height);
    }
}

}  // namespace velmora
