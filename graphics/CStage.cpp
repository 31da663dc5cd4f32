#include "graphics/CStage.h"

namespace velmora {

CStage::CStage(CGameWindow* window) : window(window) {}

void CStage::update() {}

void CStage::draw() {}

void CStage::flip() {}

void CStage::reset() {}

bool CStage::hasLayer(const std::string&) const { return false; }

void CStage::setLayerVisible(const std::string&, bool) {}

bool CStage::isLayerVideoPlaying(const std::string&) const { return false; }

}  // namespace velmora
