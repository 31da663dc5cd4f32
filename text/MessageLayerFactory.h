#pragma once

#include <memory>

namespace velmora {

class CStage;
class ILayer;

// A new message layer of the stage: a linkable text layer over a glyph renderer of its own, whose sources
// are font files of the game, pre-rendered fonts and installed families, in that order.
std::shared_ptr<ILayer> makeMessageLayer(CStage& stage);

}  // namespace velmora
