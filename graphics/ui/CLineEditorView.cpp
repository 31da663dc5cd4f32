/*
 * draw measures the text up to the caret, adds the composition characters before the input
 * method's cursor, and shifts scrollX so that point stays in the box. It then paints either text,
 * composition and rest, or the text around a highlighted selection, plus the caret line. box and
 * scrollX are kept for hitTest, so hits match the last draw.
 */
#include "graphics/ui/CLineEditorView.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace velmora {

void CLineEditorView::draw(CControlCanvas& canvas, const CLineEditor& editor, const SBox& area,
                           bool focused) {
    box = area;
    const std::string& text = editor.getText();
    const std::string& composition = editor.getComposition();
    const size_t caret = editor.getCaret();
    const int lineHeight = canvas.getFontSize();
    // Centres the line vertically; a box shorter than a line puts the text at its top.
    const int y = box.y + std::max(0, (box.height - lineHeight) / 2);

    const float beforeCaret = canvas.measureText(text.substr(0, caret));
    // The caret inside the composition, counted in characters by the input method.
    float caretPixel = beforeCaret;
    float compositionWidth = 0.0f;
    if (!composition.empty()) {
        size_t i = 0;
        size_t characters = 0;
        while (i < composition.size()) {
            size_t length = 0;
            const float advance = canvas.measureCharacter(composition, i, length, true);
            // Only the first compositionCursor characters move the caret: with cursor 2 in a
            // three-character composition it sits after the second.
            if (characters < editor.getCompositionCursor()) {
                caretPixel += advance;
            }
            compositionWidth += advance;
            i += length;
            ++characters;
        }
    }
    const float visible = static_cast<float>(std::max(1, box.width - 2));
    // Scrolls only when the caret leaves sight: visible 100, caret at 150, scrollX 0 gives scrollX
    // 50, caret at the right edge.
    if (caretPixel - scrollX > visible) {
        scrollX = caretPixel - visible;
    }
    if (caretPixel < scrollX) {
        scrollX = caretPixel;
    }
    const float left = static_cast<float>(box.x) + 1.0f - scrollX;

    if (!composition.empty()) {
        float pen = canvas.drawText(left, y, text.substr(0, caret), kTextColor, false, box);
        pen = canvas.drawText(pen, y, composition, kTextColor, true, box);
        canvas.drawText(pen, y, text.substr(caret), kTextColor, false, box);
        // With a composition the caret box spans the whole composition from its start, at least
        // one pixel wide.
        caretBox = SBox{static_cast<int>(std::floor(left + beforeCaret)), y,
                        std::max(1, static_cast<int>(std::ceil(compositionWidth))), lineHeight};
    } else {
        const size_t start = editor.getSelectionStart();
        const size_t end = editor.getSelectionEnd();
        if (end > start) {
            const float from = left + canvas.measureText(text.substr(0, start));
            const float to = left + canvas.measureText(text.substr(0, end));
            // The highlight is clipped to the box's sides, since the scrolled text may reach past
            // them.
            const int x0 = std::max(box.x, static_cast<int>(std::floor(from)));
            const int x1 = std::min(box.x + box.width, static_cast<int>(std::ceil(to)));
            canvas.fillBox(SBox{x0, y, x1 - x0, lineHeight}, kSelectionBack);
        }
        float pen = canvas.drawText(left, y, text.substr(0, start), kTextColor, false, box);
        pen = canvas.drawText(pen, y, text.substr(start, end - start), focused ? kSelectionText : kTextColor,
                              false, box);
        canvas.drawText(pen, y, text.substr(end), kTextColor, false, box);
        caretBox = SBox{static_cast<int>(std::floor(left + beforeCaret)), y, 1, lineHeight};
    }
    if (focused) {
        // Clamped so the caret line stays inside the box when the caret sits at its right edge.
        const int x =
            std::clamp(static_cast<int>(std::floor(left + caretPixel)), box.x, box.x + box.width - 1);
        canvas.fillBox(SBox{x, y, 1, lineHeight}, 0xFF000000u);
    }
}

size_t CLineEditorView::hitTest(CControlCanvas& canvas, const CLineEditor& editor, int x) const {
    const std::string& text = editor.getText();
    float pen = static_cast<float>(box.x) + 1.0f - scrollX;
    size_t i = 0;
    while (i < text.size()) {
        size_t length = 0;
        const float advance = canvas.measureCharacter(text, i, length);
        // A click goes before a character when left of its middle: a 10-pixel character at pen 20
        // gives i for x 24 and the next for x 25.
        if (static_cast<float>(x) < pen + advance * 0.5f) {
            return i;
        }
        pen += advance;
        i += length;
    }
    return text.size();
}

}  // namespace velmora
