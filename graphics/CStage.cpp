#include "graphics/CStage.h"

#include "app/CGameWindow.h"
#include "foundation/CDynamicVariables.h"

namespace velmora {

CStage::CStage(CGameWindow* window) : window(window) {
    const CDynamicVariables& store = *CDynamicVariables::getInstance();
    width = store.getInt("ini.Width");
    height = store.getInt("ini.Height");
    if (window != nullptr) {
        width = width != 0 ? width : window->getWidth();
        height = height != 0 ? height : window->getHeight();
    }
}

void CStage::update() {}

void CStage::draw() {}

void CStage::flip() {}

void CStage::reset() {}

bool CStage::hasLayer(const std::string&) const { return false; }

void CStage::setLayerVisible(const std::string&, bool) {}

bool CStage::isLayerVideoPlaying(const std::string&) const { return false; }

}  // namespace velmora
