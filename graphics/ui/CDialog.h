#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graphics/ui/CControlCanvas.h"
#include "graphics/ui/CLineEditor.h"
#include "graphics/ui/CLineEditorView.h"
#include "platform/WindowTypes.h"

namespace velmora {

class CStage;
class CWindow;

// The text dialog: a captioned box drawn over the game window, centred in it, with either a read-only
// message (sized to its lines, with scroll bars when it does not fit the window) or a one-line editor, an
// OK button and an optional Cancel button. It takes the window's keys, text and mouse while it is open,
// reports the result through its callback once and closes itself. The key or click that opened it cannot
// close it: for the first 500 ms OK, Cancel, Enter and Escape do nothing.
class CDialog {
public:
    using CloseHandler = std::function<void(bool ok, std::string text)>;

    // The window whose messages it takes and over which it shows; the stage draws it.
    CDialog(CWindow* window, CStage& stage);
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;
    ~CDialog();

    // Texts in UTF-8; in message mode text is the message (lines split at line feeds), in text-field mode
    // the field's first content. True on failure (already open, no usable window area, nothing to draw
    // on); the callback is then never called.
    bool open(const std::string& title, const std::string& text, bool withCancel, bool textField,
              CloseHandler onClose, int fontSize, int minWidth, bool applyDesktopScale);
    bool openWithDefaults(const std::string& title, const std::string& text, bool withCancel, bool textField,
                          CloseHandler onClose) {
        return open(title, text, withCancel, textField, std::move(onClose), 20, 240, false);
    }
    bool isOpen() const { return opened; }
    // Closes without calling the callback.
    void close();

    // For tests and the layout: the dialog's box in window pixels, and its parts in the dialog's own.
    const SBox& getBox() const { return box; }
    const SBox& getEditBox() const { return editBox; }
    const SBox& getOkBox() const { return okBox; }
    const SBox& getCancelBox() const { return cancelBox; }
    bool hasVerticalScrollBar() const { return verticalBar; }
    bool hasHorizontalScrollBar() const { return horizontalBar; }
    const CLineEditor& getEditor() const { return editor; }
    CControlCanvas* getCanvas() const { return canvas.get(); }

private:
    enum EFocus { FocusEdit, FocusOk, FocusCancel };

    bool onMessage(SMessage& message, int64_t* result);
    bool onKeyDown(int key);
    void onButtonDown(int x, int y);
    void onButtonUp(int x, int y);
    void finish(bool ok);
    bool layout();
    void redraw();
    void drawButton(const SBox& button, const char* caption, bool focused, bool pressed);
    void drawMessage();
    void scrollBy(int dx, int dy);
    void clampScroll();
    void placeInputMethod();
    int contentWidth() const { return messageWidth + 4; }
    int contentHeight() const { return static_cast<int>(lines.size()) * fontHeight + 4; }

    CWindow* window;
    CStage& stage;
    std::unique_ptr<CControlCanvas> canvas;
    bool opened = false;
    bool textFieldMode = false;
    bool withCancel = false;
    CloseHandler onClose;
    uint32_t openTime = 0;
    std::string title;
    std::vector<std::string> lines;
    int titleWidth = 0;
    int messageWidth = 0;
    CLineEditor editor;
    CLineEditorView editorView;
    EFocus focus = FocusEdit;
    // Sizes after scaling.
    int fontHeight = 20;
    int minClientWidth = 240;
    int margin = 12;
    int buttonWidth = 96;
    int buttonHeight = 32;
    int captionHeight = 0;
    int scrollBarSize = 16;
    bool verticalBar = false;
    bool horizontalBar = false;
    int scrollX = 0;
    int scrollY = 0;
    SBox box;
    SBox editBox;
    SBox okBox;
    SBox cancelBox;
    // The button under a press that has not been released yet: 0 none, 1 OK, 2 Cancel.
    int pressedButton = 0;
    bool selecting = false;
    bool shiftDown = false;
    bool controlDown = false;
};

}  // namespace velmora
