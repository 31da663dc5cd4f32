#pragma once

namespace velmora {

// One character tween of a message layer (appear, clear, scene in, scene out). Its fields come with the
// message layers; the engine keeps lists of them per message layer and hands them on.
class CTextTweenInfo {
public:
    virtual ~CTextTweenInfo() = default;
};

}  // namespace velmora
