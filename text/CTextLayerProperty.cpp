#include "text/CTextLayerProperty.h"

namespace velmora {

// "ＭＳ ゴシック" in Shift_JIS.
const char kDefaultFontFace[] = "\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e";

CTextLayerProperty::CTextLayerProperty() : face(kDefaultFontFace), rubyface(kDefaultFontFace) {}

}  // namespace velmora
