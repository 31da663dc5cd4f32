#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "graphics/ui/CControlCanvas.h"
#include "graphics/ui/CLineEditor.h"
#include "graphics/ui/CLineEditorView.h"
#include "platform/WindowTypes.h"

namespace velmora {

class CStage;
class CWindow;

// A one-line editor drawn over the game window at window pixels. Every typed character (and Backspace)
// reports the content as it was before it; Enter reports the whole content and then ends, except within
// the first second after creation, when Enter does nothing. Alt+F4 ends the program.
class CTextField {
public:
    using ChangeHandler = std::function<void(const std::string& text)>;
    using EnterHandler = std::function<void()>;

    CTextField(CWindow* window, CStage& stage);
    CTextField(const CTextField&) = delete;
    CTextField& operator=(const CTextField&) = delete;
    virtual ~CTextField();

    // Makes the field, or moves and sizes it on a second call; a non-empty text becomes its content. True
    // on failure (a size outside 1 .. 8192, no window).
    bool create(int x, int y, int width, int height, const std::string& text);
    int getX() const { return box.x; }
    int getY() const { return box.y; }
    int getWidth() const { return box.width; }
    int getHeight() const { return box.height; }
    std::string getText() const { return editor.getText(); }
    void setOnChange(ChangeHandler handler) { onChange = std::move(handler); }
    void setOnEnter(EnterHandler handler) { onEnter = std::move(handler); }

    CControlCanvas* getCanvas() const { return canvas.get(); }
    bool onMessage(SMessage& message, int64_t* result);

private:
    void redraw();
    void reportChange();

    CWindow* window;
    CStage& stage;
    std::unique_ptr<CControlCanvas> canvas;
    SBox box;
    ChangeHandler onChange;
    EnterHandler onEnter;
    uint32_t createTime = 0;
    bool created = false;
    CLineEditor editor;
    CLineEditorView view;
    bool shiftDown = false;
    bool controlDown = false;
    bool selecting = false;
};

}  // namespace velmora
