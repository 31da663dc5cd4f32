#pragma once

#include <cstddef>
#include <string>

namespace velmora {

// The text of a one-line editor in UTF-8 with its caret, selection and the input method's composition.
// The text only ever holds whole, valid characters: typed or pasted bytes that do not form a character
// are dropped, and line breaks and other control characters never enter it. Positions are byte offsets
// that always fall on character starts.
class CLineEditor {
public:
    const std::string& getText() const { return text; }
    // Replaces the text; the caret goes to its end.
    void setText(const std::string& utf8);
    size_t getCaret() const { return caret; }
    // The other end of the selection; equal to the caret when nothing is selected.
    size_t getAnchor() const { return anchor; }
    bool hasSelection() const { return caret != anchor; }
    size_t getSelectionStart() const { return caret < anchor ? caret : anchor; }
    size_t getSelectionEnd() const { return caret < anchor ? anchor : caret; }
    std::string getSelectedText() const;

    // Types text at the caret, replacing the selection. True when the text changed.
    bool insert(const std::string& utf8);
    // Removes the selection, else the character before the caret; on an empty text nothing happens.
    bool backspace();
    // Removes the selection, else the character after the caret.
    bool deleteForward();
    // Caret moves; extend keeps the anchor where it is (a selection with Shift).
    void moveLeft(bool extend);
    void moveRight(bool extend);
    void moveHome(bool extend);
    void moveEnd(bool extend);
    void selectAll();
    // Puts the caret at a byte offset, moved back to the start of the character it falls in.
    void setCaret(size_t position, bool extend);

    // The input method's text being composed (shown at the caret, not part of the text) and its own caret
    // in characters.
    void setComposition(const std::string& utf8, size_t cursorCharacters);
    const std::string& getComposition() const { return composition; }
    size_t getCompositionCursor() const { return compositionCursor; }

    // Whole, valid characters of text without control characters.
    static std::string sanitize(const std::string& utf8);
    // The length of the valid character that starts at text[i]; 0 when none starts there.
    static size_t characterLength(const std::string& text, size_t i);
    // The code point of the character at text[i] (which must start a valid character).
    static int codePoint(const std::string& text, size_t i);
    // Removes the last whole character of a UTF-8 text; nothing when it is empty.
    static void removeLastCharacter(std::string& text);

private:
    void eraseSelection();
    size_t previousCharacter(size_t position) const;
    size_t nextCharacter(size_t position) const;

    std::string text;
    size_t caret = 0;
    size_t anchor = 0;
    std::string composition;
    size_t compositionCursor = 0;
};

}  // namespace velmora
