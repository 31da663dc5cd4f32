#include "graphics/CStage.h"

#include "app/CGameWindow.h"
#include "app/Clock.h"
#include "foundation/CDynamicVariables.h"
#include "graphics/CSoftwareRenderer.h"
#include "graphics/gl/CGpuRenderer.h"
#include "media/video/CVideo.h"
#include "platform/CPlatformFactory.h"

namespace velmora {

CStage::CStage(CGameWindow* window) : window(window) {
    createRenderer();
    video = std::make_shared<CVideo>(renderer, getProcessClock());
    const CDynamicVariables& store = *CDynamicVariables::getInstance();
    width = store.getInt("ini.Width");
    height = store.getInt("ini.Height");
    width = width != 0 ? width : renderer->getWidth();
    height = height != 0 ? height : renderer->getHeight();
    if (window != nullptr) {
        // A window not opened yet has no renderer size.
        width = width != 0 ? width : window->getWidth();
        height = height != 0 ? height : window->getHeight();
    }
}

CStage::~CStage() = default;

void CStage::createRenderer() {
    const CDynamicVariables& store = *CDynamicVariables::getInstance();
    IWindow* handle = window != nullptr ? window->getHandle() : nullptr;
    const bool forced =
        store.getStringMap("ApplicationArguments").count("fsr") != 0 || store.getBool("ini.ForceSoftwareRender");
    if (!forced) {
        auto gpu = std::make_shared<CGpuRenderer>(CPlatformFactory::createGlContext());
        if (!gpu->initialize(handle)) {
            renderer = gpu;
            return;
        }
    }
    // Without a usable window the software renderer keeps an empty back buffer and draws nothing.
    auto memory = std::make_shared<CSoftwareRenderer>();
    memory->initialize(handle);
    renderer = memory;
    software = true;
}

bool CStage::isVideoActive() const { return video->isActive(); }

void CStage::stopVideo() { video->stop(); }

void CStage::update() { video->update(); }

void CStage::draw() {
    // Once the window is gone (it is destroyed before the engine at the end) there is nothing to draw on.
    if (window != nullptr && window->getHandle() == nullptr) {
        return;
    }
    // A movie draws every frame, power saving or not.
    if (video->isActive()) {
        video->draw();
        return;
    }
    // With power saving a frame is drawn only when something changed; nothing can change in an empty tree,
    // so only a full redraw that was asked for (mode 2) draws.
    if (powerSavingMode == 1) {
        return;
    }
    if (powerSavingMode == 2) {
        powerSavingMode = 1;
    }
    if (renderer->beginScene()) {
        updateViewport();
    }
    // The layer tree's fore page is empty, so every frame is cleared.
    renderer->clear();
    renderer->present();
}

void CStage::flip() {}

void CStage::reset() {}

bool CStage::hasLayer(const std::string&) const { return false; }

void CStage::setLayerVisible(const std::string&, bool) {}

bool CStage::isLayerVideoPlaying(const std::string&) const { return false; }

}  // namespace velmora
