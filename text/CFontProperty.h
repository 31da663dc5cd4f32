#pragma once

#include <cstdint>
#include <string>

#include "foundation/ISerializable.h"
#include "text/CTextLayerProperty.h"

namespace velmora {

class CScriptBlock;

// A text style as the engine keeps it: the default style, the font stack of each message layer, the
// copies in save data and the styles rebuilt for backlog pages. It is the text layer's record made
// serialisable, with the one field that only the engine's copies carry: what "print" does on overflow.
// Writing it into a text layer copies only the CTextLayerProperty part.
class CFontProperty : public CTextLayerProperty, public ISerializable {
public:
    CFontProperty() = default;
    CFontProperty(const CFontProperty&) = default;
    CFontProperty& operator=(const CFontProperty&) = default;
    ~CFontProperty() override = default;

    // Changes the fields whose parameter keys the block carries (keys compared exactly); the rest stay.
    // Scripts may store negative sizes or alphas above 255; only the spacing between characters is held
    // within kMaxKerning either way.
    void applyParams(const CScriptBlock& block);
    // The whole record as the text of a "font" tag: "font" and ",key,value" for every field.
    std::string toText() const;

    // One tagged object (record version 2). Reading takes the older versions 0 and 1 too, and keeps the
    // current value of every field that is absent or cut short.
    void serialize(CSerializer& serializer) const override;
    void deserialize(CSerializer& serializer) override;

    // 0: "print" waits and goes on on a new page when the text overflows; otherwise the rest is dropped.
    int32_t overflow = 0;

    // The most "kerning" and "rubykerning" move a character, either way, whether a tag or a saved style
    // gives them: far past any screen, and small enough that a character's width, which the layout takes
    // as an int, stays within one. A value that is no number (a saved NaN) is 0.
    static constexpr float kMaxKerning = 1 << 20;
    static float boundKerning(float value);
};

}  // namespace velmora
