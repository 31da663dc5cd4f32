#pragma once

#include <memory>
#include <string>

#include "graphics/ui/CIme.h"

namespace velmora {

class CTextLayer;

// The IME's text printed into a message layer: in the layer's own style, text area and encoding, the
// composition underlined, every round shown at once (the player is typing, nothing fades in).
class CTextLayerInputTarget : public ITextInputTarget {
public:
    explicit CTextLayerInputTarget(std::shared_ptr<CTextLayer> layer);

    void clearText() override;
    void print(const std::string& utf8) override;
    void setUnderline(bool on) override;
    void newLine() override;
    void showPrinted() override;
    SBox getCaretBox() const override;
    // Logical to window pixels, for the caret box.
    void setViewTransform(float scale, float offsetX, float offsetY);

    const std::shared_ptr<CTextLayer>& getLayer() const { return layer; }

private:
    std::shared_ptr<CTextLayer> layer;
    // The layer's style bits before the underline was switched on.
    int savedStyle = 0;
    bool underline = false;
    float viewScale = 1.0f;
    float viewOffsetX = 0.0f;
    float viewOffsetY = 0.0f;
};

}  // namespace velmora
