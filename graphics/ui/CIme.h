#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "graphics/ui/CControlCanvas.h"
#include "platform/WindowTypes.h"

namespace velmora {

class CWindow;

// What the IME prints its text into: a text layer, cleared and printed again at every change.
class ITextInputTarget {
public:
    virtual ~ITextInputTarget() = default;
    virtual void clearText() = 0;
    virtual void print(const std::string& utf8) = 0;
    virtual void setUnderline(bool on) = 0;
    virtual void newLine() = 0;
    // After a round of printing: the new text shows.
    virtual void showPrinted() = 0;
    // Where the next character goes, in window pixels (the input method's window goes beside it).
    virtual SBox getCaretBox() const = 0;
};

// Text typed into a text layer of the game: typed characters and the input method's committed text go
// into a buffer printed into the target, the composition underlined after it and a "_" as the cursor.
// Enter ends the input and leaves the text in the target without the cursor; Backspace removes the last
// whole character.
class CIme {
public:
    using TextHandler = std::function<void(const std::string& text)>;
    using EnterHandler = std::function<void()>;

    explicit CIme(CWindow* window);
    CIme(const CIme&) = delete;
    CIme& operator=(const CIme&) = delete;
    virtual ~CIme();

    // Starts input into the target with a first text (UTF-8). Always false.
    bool begin(std::shared_ptr<ITextInputTarget> target, const std::string& initialText);
    std::string getText() const { return text; }
    void setOnTextChanged(TextHandler handler) { onTextChanged = std::move(handler); }
    void setOnEnter(EnterHandler handler) { onEnter = std::move(handler); }
    // Prints the text into the target again.
    void refresh();
    // Stops input; the target keeps what it shows.
    void end();

    bool isFinished() const { return finished; }
    const std::string& getComposition() const { return composition; }
    bool onMessage(SMessage& message, int64_t* result);

private:
    // Prints the text and the composition into the target again, the cursor after them when asked.
    void draw(bool cursor);

    CWindow* window;
    std::shared_ptr<ITextInputTarget> target;
    std::string text;
    TextHandler onTextChanged;
    EnterHandler onEnter;
    bool running = false;
    bool finished = false;
    std::string composition;
};

}  // namespace velmora
