#include "text/CFontProperty.h"

namespace velmora {

namespace {

// The default face in Shift_JIS; UTF-8 games get it converted at boot.
const char kDefaultFace[] = "\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e";

}  // namespace

CFontProperty::CFontProperty() : face(kDefaultFace), rubyface(kDefaultFace) {}

// The saved form of a style belongs to the message layers, which are not built yet: nothing is written.
void CFontProperty::serialize(CSerializer&) const {}

void CFontProperty::deserialize(CSerializer&) {}

}  // namespace velmora
