#include "graphics/ui/CIme.h"

#include <algorithm>
#include <cmath>

#include "app/CWindow.h"
#include "app/VirtualKeys.h"
#include "graphics/layer/ILayer.h"
#include "graphics/ui/CLineEditor.h"
#include "graphics/ui/TextInputFocus.h"

namespace velmora {

CIme::CIme(CWindow* owner) : window(owner) {}

CIme::~CIme() {
    end();
}

bool CIme::begin(std::shared_ptr<ITextInputTarget> newTarget, const std::string& initialText) {
    end();
    if (window != nullptr) {
        window->addMessageHandler(
            this, [this](SMessage& message, int64_t* result) { return onMessage(message, result); });
        takeTextInputFocus(this, window->getWindowSystem());
    }
    running = true;
    target = std::move(newTarget);
    text = CLineEditor::sanitize(initialText);
    refresh();
    return false;
}

void CIme::end() {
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
                    CLineEditor::removeLastCharacter(text);
                    refresh();
                }
                return false;
            }
            if (message.wParam == kVkReturn) {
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
    target->clearText();
    target->print(text);
    target->setUnderline(true);
    target->print(composition);
    target->setUnderline(false);
    // No candidate list comes from the input method here: the cursor always follows.
    target->print("_");
    target->showPrinted();
    if (window != nullptr && window->getHandle() != nullptr) {
        const SBox caret = target->getCaretBox();
        window->getWindowSystem().setTextInputRect(window->getHandle()->getId(), caret.x, caret.y,
                                                   caret.width, caret.height);
    }
}

// ---------------------------------------------------------------------------------------------------
// CImeTextView

CImeTextView::CImeTextView(std::shared_ptr<IGraphicsRenderer> renderer, const SBox& area, int fontSize)
    : canvas(std::move(renderer)), box(area) {
    canvas.setFontSize(fontSize);
    box.width = std::clamp(box.width, 1, 8192);
    box.height = std::clamp(box.height, 1, 8192);
    canvas.getLayer()->setLeft(static_cast<float>(box.x));
    canvas.getLayer()->setTop(static_cast<float>(box.y));
}

void CImeTextView::clearText() {
    runs.clear();
    underline = false;
}

void CImeTextView::print(const std::string& utf8) {
    if (underline && (runs.empty() || !runs.back().underline)) {
        // Marks where the composition starts, even an empty one: the caret.
        runs.push_back(SRun{std::string(), true, false});
    }
    if (!runs.empty() && !runs.back().lineBreak && runs.back().underline == underline) {
        runs.back().text += utf8;
    } else {
        runs.push_back(SRun{utf8, underline, false});
    }
}

void CImeTextView::newLine() {
    runs.push_back(SRun{std::string(), false, true});
}

void CImeTextView::setViewTransform(float scale, float offsetX, float offsetY) {
    viewScale = scale;
    viewOffsetX = offsetX;
    viewOffsetY = offsetY;
}

void CImeTextView::showPrinted() {
    constexpr int kPad = 4;
    const int lineHeight = std::max(1, canvas.getFontSize());
    const float right = static_cast<float>(box.width - kPad);
    struct SPlaced {
        size_t run;
        size_t start;
        size_t length;
        float x;
        int line;
    };
    // Lay every character out first: only the last lines that fit are drawn.
    std::vector<SPlaced> placed;
    float pen = kPad;
    int line = 0;
    int caretLine = 0;
    float caretX = kPad;
    bool caretFound = false;
    for (size_t r = 0; r < runs.size(); ++r) {
        const SRun& run = runs[r];
        if (run.lineBreak) {
            pen = kPad;
            ++line;
            continue;
        }
        if (run.underline && !caretFound) {
            caretFound = true;
            caretLine = line;
            caretX = pen;
        }
        size_t i = 0;
        while (i < run.text.size()) {
            size_t length = 0;
            const float advance = canvas.measureCharacter(run.text, i, length, run.underline);
            if (pen + advance > right && pen > kPad) {
                pen = kPad;
                ++line;
            }
            placed.push_back(SPlaced{r, i, length, pen, line});
            pen += advance;
            i += length;
        }
    }
    if (!caretFound) {
        caretLine = line;
        caretX = pen;
    }
    const int visibleLines = std::max(1, (box.height - 2 * kPad) / lineHeight);
    const int firstLine = std::max(0, line + 1 - visibleLines);
    if (canvas.resize(box.width, box.height)) {
        return;
    }
    canvas.fill(0xB0000000u);
    const SBox clip{kPad, kPad, box.width - 2 * kPad, box.height - 2 * kPad};
    for (const SPlaced& p : placed) {
        if (p.line < firstLine) {
            continue;
        }
        const SRun& run = runs[p.run];
        canvas.drawText(p.x, kPad + (p.line - firstLine) * lineHeight, run.text.substr(p.start, p.length),
                        0xFFFFFF, run.underline, clip);
    }
    canvas.present();
    caret = SBox{static_cast<int>(std::floor(caretX)), kPad + (caretLine - firstLine) * lineHeight, 1,
                 lineHeight};
}

SBox CImeTextView::getCaretBox() const {
    const float x = (static_cast<float>(box.x + caret.x)) * viewScale + viewOffsetX;
    const float y = (static_cast<float>(box.y + caret.y)) * viewScale + viewOffsetY;
    return SBox{static_cast<int>(x), static_cast<int>(y),
                std::max(1, static_cast<int>(caret.width * viewScale)),
                std::max(1, static_cast<int>(static_cast<float>(caret.height) * viewScale))};
}

}  // namespace velmora
