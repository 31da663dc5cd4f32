/*
 * Static helpers check UTF-8 byte by byte, and the instance keeps text, caret and anchor as byte
 * offsets. Every insertion goes through sanitize, so the text holds only valid characters without
 * controls. Moves go through previousCharacter, nextCharacter and setCaret, which snap to
 * character starts. The selection is the span between caret and anchor, and the editing calls
 * erase it first.
 */
#include "graphics/ui/CLineEditor.h"

#include <algorithm>
#include <cstdint>

namespace velmora {

size_t CLineEditor::characterLength(const std::string& text, size_t i) {
    if (i >= text.size()) {
        return 0;
    }
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t code = 0;
    // ASCII returns at once; the lead bytes C0, C1 and F5 and up, and stray continuation bytes,
    // fall through to 0.
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // A character cut off by the string's end gives 0 rather than a read past it.
    if (i + length > text.size()) {
        return 0;
    }
    // Each continuation byte must match 10xxxxxx and adds six bits: for E2 82 AC the code goes
    // 0x2, 0x82, then 0x20AC. A three-byte form below 0x800, such as E0 80 80, is then rejected.
    for (size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are not characters.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

int CLineEditor::codePoint(const std::string& text, size_t i) {
    const size_t length = characterLength(text, i);
    if (length == 0) {
        return 0;
    }
    const auto lead = static_cast<unsigned char>(text[i]);
    uint32_t code = length == 1   ? lead
                    : length == 2 ? (lead & 0x1F)
                    : length == 3 ? (lead & 0x0F)
                                  : (lead & 0x07);
    for (size_t k = 1; k < length; ++k) {
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    return static_cast<int>(code);
}

std::string CLineEditor::sanitize(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const size_t length = characterLength(utf8, i);
        // An invalid byte goes alone and the next byte is tried as a new lead: in "a", C3, "b"
        // only the C3 is dropped.
        if (length == 0) {
            ++i;
            continue;
        }
        const int code = codePoint(utf8, i);
        // Keeps code points from 0x20 up except 0x7F and 0x80 to 0x9F; tab, line feed and carriage
        // return are below 0x20 and dropped.
        if (code >= 0x20 && code != 0x7F && !(code >= 0x80 && code < 0xA0)) {
            out.append(utf8, i, length);
        }
        i += length;
    }
    return out;
}

void CLineEditor::removeLastCharacter(std::string& text) {
    if (text.empty()) {
        return;
    }
    size_t i = text.size() - 1;
    // Continuation bytes belong to the lead byte before them.
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 && text.size() - i < 4) {
        --i;
    }
    // When the bytes from that lead are not exactly one valid character, only the final byte is
    // removed, one byte per call.
    if (characterLength(text, i) != text.size() - i) {
        i = text.size() - 1;  // not a whole character: one stray byte goes
    }
    text.erase(i);
}

void CLineEditor::setText(const std::string& utf8) {
    text = sanitize(utf8);
    caret = anchor = text.size();
    composition.clear();
    compositionCursor = 0;
}

std::string CLineEditor::getSelectedText() const {
    return text.substr(getSelectionStart(), getSelectionEnd() - getSelectionStart());
}

void CLineEditor::eraseSelection() {
    const size_t start = getSelectionStart();
    text.erase(start, getSelectionEnd() - start);
    caret = anchor = start;
}

bool CLineEditor::insert(const std::string& utf8) {
    const std::string clean = sanitize(utf8);
    // Input that sanitizes to nothing leaves the selection in place and reports no change.
    if (clean.empty()) {
        return false;
    }
    eraseSelection();
    text.insert(caret, clean);
    caret += clean.size();
    anchor = caret;
    return true;
}

size_t CLineEditor::previousCharacter(size_t position) const {
    if (position == 0) {
        return 0;
    }
    size_t i = position - 1;
    // This steps back over continuation bytes to the lead, which holds because the text only holds
    // valid characters.
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
        --i;
    }
    return i;
}

size_t CLineEditor::nextCharacter(size_t position) const {
    if (position >= text.size()) {
        return text.size();
    }
    // The minimum of 1 keeps moves going even where no valid character starts.
    return position + std::max<size_t>(1, characterLength(text, position));
}

bool CLineEditor::backspace() {
    if (hasSelection()) {
        eraseSelection();
        return true;
    }
    if (caret == 0) {
        return false;
    }
    const size_t start = previousCharacter(caret);
    text.erase(start, caret - start);
    caret = anchor = start;
    return true;
}

bool CLineEditor::deleteForward() {
    if (hasSelection()) {
        eraseSelection();
        return true;
    }
    if (caret >= text.size()) {
        return false;
    }
    // The caret stays put and the following text moves up to it.
    text.erase(caret, nextCharacter(caret) - caret);
    return true;
}

void CLineEditor::setCaret(size_t position, bool extend) {
    position = std::min(position, text.size());
    // A position inside a character goes back to its lead: offset 2 in "aé", where é takes bytes 1
    // and 2, becomes 1.
    while (position > 0 && position < text.size() &&
           (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80) {
        --position;
    }
    caret = position;
    if (!extend) {
        anchor = caret;
    }
}

void CLineEditor::moveLeft(bool extend) {
    // Without Shift, an arrow on a selection collapses it to that side instead of moving further.
    if (hasSelection() && !extend) {
        caret = anchor = getSelectionStart();
        return;
    }
    setCaret(previousCharacter(caret), extend);
}

void CLineEditor::moveRight(bool extend) {
    if (hasSelection() && !extend) {
        caret = anchor = getSelectionEnd();
        return;
    }
    setCaret(nextCharacter(caret), extend);
}

void CLineEditor::moveHome(bool extend) {
    setCaret(0, extend);
}

void CLineEditor::moveEnd(bool extend) {
    setCaret(text.size(), extend);
}

void CLineEditor::selectAll() {
    anchor = 0;
    caret = text.size();
}

void CLineEditor::setComposition(const std::string& utf8, size_t cursorCharacters) {
    composition = sanitize(utf8);
    // The cursor counts characters, not bytes, and is not checked against the composition's length
    // here.
    compositionCursor = cursorCharacters;
}

}  // namespace velmora
