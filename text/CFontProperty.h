#pragma once

#include <string>

#include "foundation/ISerializable.h"

namespace velmora {

// A serialisable text style. The engine keeps a default one and a font stack per message layer; of its
// fields the interpreter itself reads and writes only the two face names. The rest of the record, its
// parameters and its saved form come with the message layers.
class CFontProperty : public ISerializable {
public:
    CFontProperty();

    void serialize(CSerializer& serializer) const override;
    void deserialize(CSerializer& serializer) override;

    std::string face;
    std::string rubyface;
    int overflow = 0;
};

}  // namespace velmora
