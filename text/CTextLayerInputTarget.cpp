#include "text/CTextLayerInputTarget.h"

#include <algorithm>
#include <cmath>

#include "foundation/CMatrix2D.h"
#include "foundation/TextConversion.h"
#include "text/CTextLayer.h"

namespace velmora {

CTextLayerInputTarget::CTextLayerInputTarget(std::shared_ptr<CTextLayer> target) : layer(std::move(target)) {}

void CTextLayerInputTarget::clearText() {
    layer->clear();
}

void CTextLayerInputTarget::print(const std::string& utf8) {
    if (utf8.empty()) {
        return;
    }
    // Text past the end of the text area is not printed: the area holds what it can.
    layer->printText(utf8ToEncoding(utf8, layer->getEncoding()).c_str());
}

void CTextLayerInputTarget::setUnderline(bool on) {
    if (on == underline) {
        return;
    }
    underline = on;
    if (on) {
        savedStyle = layer->property.style;
        layer->property.style |= kTextStyleUnderline;
    } else {
        layer->property.style = savedStyle;
    }
}

void CTextLayerInputTarget::newLine() {
    layer->newLine(false);
}

void CTextLayerInputTarget::showPrinted() {
    // Shown as typed: a later "@" does not fade the entered text in again.
    layer->showText({}, true);
}

void CTextLayerInputTarget::setViewTransform(float scale, float offsetX, float offsetY) {
    viewScale = scale;
    viewOffsetX = offsetX;
    viewOffsetY = offsetY;
}

SBox CTextLayerInputTarget::getCaretBox() const {
    // Where the last block printed (the cursor) stands on the stage.
    layer->finalizeLayout();
    CMatrix2D matrix;
    layer->applyLocalTransform(matrix);
    float height = static_cast<float>(textSizeMagnitude(layer->property.size));
    const std::vector<std::unique_ptr<CTextLayer::COneLine>>& lines = layer->getLines();
    if (!lines.empty()) {
        lines.back()->applyLocalTransform(matrix);
        if (!lines.back()->blocks.empty()) {
            const CTextLayer::COneBlock& block = *lines.back()->blocks.back();
            block.applyLocalTransform(matrix);
            height = block.height;
        }
    }
    float x = 0.0f;
    float y = 0.0f;
    matrix.transformPoint(0.0f, 0.0f, x, y);
    const auto toWindow = [](float value) {
        return static_cast<int>(std::clamp(value, -1.0e9f, 1.0e9f));
    };
    return SBox{toWindow(x * viewScale + viewOffsetX), toWindow(y * viewScale + viewOffsetY), 1,
                std::max(1, toWindow(height * viewScale))};
}

}  // namespace velmora
