#include "graphics/CStage.h"

#include "app/CGameWindow.h"
#include "app/CInput.h"
#include "app/Clock.h"
#include "foundation/CDynamicVariables.h"
#include "foundation/CFileFactory.h"
#include "foundation/SystemServices.h"
#include "graphics/CSoftwareRenderer.h"
#include "graphics/CSurface.h"
#include "graphics/CSurfaceManager.h"
#include "graphics/PixelRoutines.h"
#include "graphics/codec/CImageLoaders.h"
#include "graphics/codec/CJpg.h"
#include "graphics/codec/CPng.h"
#include "graphics/codec/CPsdLoader.h"
#include "graphics/gl/CGpuRenderer.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "graphics/tween/TweenRegistry.h"
#include "media/video/CVideo.h"
#include "platform/CPlatformFactory.h"

namespace velmora {

CStage::CStage(CGameWindow* window) : CStage(window, nullptr) {}

CStage::CStage(CGameWindow* window, std::shared_ptr<IGraphicsRenderer> given)
    : window(window), input(CInput::getInstance()) {
    capture = makeSurface();
    if (given != nullptr) {
        renderer = std::move(given);
        software = dynamic_cast<CSoftwareRenderer*>(renderer.get()) != nullptr;
    } else {
        createRenderer();
    }
    video = std::make_shared<CVideo>(renderer, getProcessClock());
    const CDynamicVariables& store = *CDynamicVariables::getInstance();
    width = store.getInt("ini.Width");
    height = store.getInt("ini.Height");
    sideCut = store.getBool("ini.SideCut");
    width = width != 0 ? width : renderer->getWidth();
    height = height != 0 ? height : renderer->getHeight();
    if (window != nullptr) {
        // A window not opened yet has no renderer size.
        width = width != 0 ? width : window->getWidth();
        height = height != 0 ? height : window->getHeight();
    }

    fileFactory = std::make_shared<CVelmoraPackFileFactory>();
    imageLoaders = std::make_shared<CImageLoaders>(fileFactory);
    imageLoaders->addLoader(std::make_shared<CPng>());
    imageLoaders->addLoader(std::make_shared<CJpg>());
    imageLoaders->addLoader(std::make_shared<CPsdLoader>());
    std::shared_ptr<IGraphicsRenderer> maker = renderer;
    surfaceManager = std::make_shared<CSurfaceManager>([maker] { return maker->createSurface(); },
                                                       imageLoaders, CSurfaceManager::configuredBudget());
    reclaimScope = std::make_unique<CSurfaceReclaimScope>(*surfaceManager);
    makeRoot();

    transitionLayer = renderer->createLayer();
    ruleSurface = renderer->createSurface();
    transitionLayer->setSurface(renderer->createSurface());

    barLayers[0] = renderer->createLayer();
    barLayers[1] = renderer->createLayer();
    barSurface = renderer->createSurface();
    barLayers[0]->setSurface(barSurface);
    barLayers[1]->setSurface(barSurface);

    const std::string sidePictureName = store.getString("ini.SidePicture");
    if (!sidePictureName.empty()) {
        sidePicture = makeSurface();
        if (imageLoaders->loadFile(sidePicture, sidePictureName)) {
            sidePicture.reset();
        }
    }
    updateViewport();
    selectMessageLayer("", 0);
    powerSavingMode = store.getInt("ini.PowerSaving");
}

CStage::~CStage() {
    stopMessageLayerTweens();
}

void CStage::createRenderer() {
    const CDynamicVariables& store = *CDynamicVariables::getInstance();
    IWindow* handle = window != nullptr ? window->getHandle() : nullptr;
    const bool forced = store.getStringMap("ApplicationArguments").count("fsr") != 0 ||
                        store.getBool("ini.ForceSoftwareRender");
    if (!forced) {
        auto gpu = std::make_shared<CGpuRenderer>(CPlatformFactory::createGlContext());
        if (!gpu->initialize(handle)) {
            // The stage's frames keep the layers under the changed ones composed.
            gpu->setDeferredComposition(true);
            renderer = gpu;
            return;
        }
    }
    // Without a usable window the software renderer keeps an empty back buffer and draws nothing.
    auto memory = std::make_shared<CSoftwareRenderer>();
    memory->initialize(handle);
    // The stage's frames are composed where they changed.
    memory->setDeferredComposition(true);
    renderer = memory;
    software = true;
}

void CStage::makeRoot() {
    root = std::make_shared<CVelmoraLayer>(renderer, surfaceManager);
}

void CStage::stopMessageLayerTweens() {
    for (auto& [id, tweens] : messageLayerTweens) {
        stopTweens(tweens);
    }
    messageLayerTweens.clear();
}

void CStage::reset() {
    redrawRequested = true;
    makeRoot();
    stopMessageLayerTweens();
    messageLayers.clear();
    currentMessageLayer.reset();
    selectMessageLayer("backlog", 0);
    selectMessageLayer("", 0);
    uiObjects.clear();
}

void CStage::deleteLayer(const std::string& path, std::vector<std::string>* removed) {
    CVelmoraLayer::NodeMap nodes;
    root->collectLayers(path, nodes);
    if (removed != nullptr) {
        for (const auto& [id, node] : nodes) {
            removed->push_back(id);
        }
    }
    root->setChild(path, nullptr);
}

void CStage::setOverlay(std::shared_ptr<ILayer> layer) {
    overlay = std::move(layer);
    redrawRequested = true;
    // Power saving would otherwise not notice a picture that is not part of the tree.
    if (powerSavingMode != 0) {
        powerSavingMode = 2;
    }
}

bool CStage::selectMessageLayer(const std::string& id, int layered) {
    auto found = messageLayers.find(id);
    if (found != messageLayers.end() && found->second.first != nullptr) {
        MessageLayerEntry& entry = found->second;
        if (layered != 0) {
            if (entry.second) {
                root->setChild(id, nullptr);
                // Free of the old wrapper, which tweens or handlers may still hold.
                if (std::shared_ptr<ILayer> copy = cloneAs<ILayer>(*entry.first, true)) {
                    entry.first = copy;
                }
            }
            // Out of the tree when the tree refuses it (past the layers' limit).
            entry.second =
                layered > 0 && !root->setChild(id, std::make_shared<CVelmoraLayer>(
                                                       true, renderer, surfaceManager, entry.first));
        }
        currentMessageLayer = entry.first;
        return false;
    }
    if (found == messageLayers.end() && messageLayers.size() >= kMaxMessageLayers) {
        return true;
    }
    std::shared_ptr<ILayer> layer = messageLayerMaker ? messageLayerMaker(*this) : nullptr;
    if (layer == nullptr) {
        return true;
    }
    if (layered >= 1 &&
        root->setChild(id, std::make_shared<CVelmoraLayer>(true, renderer, surfaceManager, layer))) {
        return true;
    }
    messageLayers[id] = MessageLayerEntry(layer, layered >= 1);
    currentMessageLayer = layer;
    return false;
}

bool CStage::takeSurfaceRefusals() {
    const bool before = surfacesRefused;
    surfacesRefused = takeRefusedSurfaces() > 0;
    return surfacesRefused && !before;
}

void CStage::captureScreen() {
    // The scene as it stands is composed again, without presenting it, and read back: once a frame has
    // been presented, GL leaves the back buffer undefined on drivers that flip, and a tag that changed the
    // scene earlier in this frame is seen as the next frame will show it.
    if (!video->isActive() && (window == nullptr || window->getHandle() != nullptr)) {
        if (renderer->beginScene()) {
            updateViewport();
        }
        renderer->clear();
        drawLayers(drawMatrix);
        for (const std::shared_ptr<ILayer>& bar : barLayers) {
            bar->draw(identity, 1.0f);
        }
        // This composition used up the change flags: the next frame must still present it.
        changedSinceDraw = true;
    }
    capture = makeSurface();
    renderer->captureScreen(capture);
    captureOffsetX = viewOffsetX;
    captureOffsetY = viewOffsetY;
}

std::shared_ptr<ISurface> CStage::getCapturedImage(int imageWidth, int imageHeight) {
    if (capture == nullptr || capture->getWidth() <= 0 || capture->getHeight() <= 0) {
        return nullptr;
    }
    auto image = makeSurface();
    if (image->create(imageWidth, imageHeight, kSurfaceRgb, 0)) {
        return nullptr;
    }
    scaleSurface(captureOffsetX, captureOffsetY, static_cast<float>(capture->getWidth()) - 2 * captureOffsetX,
                 static_cast<float>(capture->getHeight()) - 2 * captureOffsetY, imageWidth, imageHeight, 0.0f,
                 0.0f, *capture, *image);
    // A request to end stopped the scaling: the image is unfinished.
    return isEndRequested() ? nullptr : image;
}

}  // namespace velmora
