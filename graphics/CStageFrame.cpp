// The stage's frame: the update pass, the drawing of the tree (with a transition's back page over it),
// power saving, and the fitting of the logical screen into the window.
#include <algorithm>
#include <cmath>

#include "app/CGameWindow.h"
#include "app/CInputBase.h"
#include "graphics/CSoftwareRenderer.h"
#include "graphics/CStage.h"
#include "graphics/CSurfaceManager.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/PixelRoutines.h"
#include "graphics/display/PictureChanges.h"
#include "graphics/gl/CGpuRenderer.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "media/video/CVideo.h"

namespace velmora {

bool CStage::isVideoActive() const {
    return video->isActive();
}

void CStage::stopVideo() {
    video->stop();
}

void CStage::update() {
    video->update();
    // Layers, their events and animations stand still while a transition runs.
    if (transitionType != 0) {
        return;
    }
    if (powerSavingMode != 0 && hasChanges()) {
        changedSinceDraw = true;
    }
    // Snapshots: event handlers run in this pass may replace the root or change the tables.
    const std::shared_ptr<CVelmoraLayer> tree = root;
    tree->update(viewMatrix, 1.0f);
    tree->clearChangeFlags();
    // The snapshot's storage is kept from frame to frame: a waiting game's frames allocate nothing here.
    std::vector<std::shared_ptr<IDisplayObject>> snapshot;
    snapshot.swap(updateSnapshot);
    const auto pass = [this, &snapshot] {
        for (const std::shared_ptr<IDisplayObject>& object : snapshot) {
            object->update(viewMatrix, 1.0f);
            object->clearChangeFlags();
        }
        snapshot.clear();
    };
    snapshot.clear();
    for (const auto& [id, control] : uiObjects) {
        snapshot.push_back(control);
    }
    pass();
    for (const auto& [id, entry] : messageLayers) {
        if (!entry.second && entry.first != nullptr) {
            snapshot.push_back(entry.first);
        }
    }
    pass();
    snapshot.swap(updateSnapshot);
}

bool CStage::hasChanges() const {
    if (root->getBackProperties()->getChangeFlags() != 0 || root->hasChanges(true) || transitionType != 0) {
        return true;
    }
    for (const auto& [id, control] : uiObjects) {
        if (control->getChangeFlags() != 0) {
            return true;
        }
    }
    for (const auto& [id, entry] : messageLayers) {
        if (!entry.second && entry.first != nullptr && entry.first->getChangeFlags() != 0) {
            return true;
        }
    }
    for (const std::shared_ptr<ILayer>& view : windowViews) {
        if (view->getChangeFlags() != 0) {
            return true;
        }
    }
    return false;
}

void CStage::draw() {
    // Once the window is gone (it is destroyed before the engine at the end) there is nothing to draw on.
    if (window != nullptr && window->getHandle() == nullptr) {
        return;
    }
    // A full-window movie draws every frame itself, power saving or not.
    if (video->isActive()) {
        video->draw();
        videoDrawn = true;
        return;
    }
    if (videoDrawn) {
        // The movie's picture must not stay behind the layers, whatever power saving thinks changed.
        videoDrawn = false;
        clearCounter = std::max(clearCounter, 1);
        changedSinceDraw = true;
        redrawRequested = true;
    }
    if (powerSavingMode == 1 && !changedSinceDraw && !hasChanges()) {
        return;
    }
    // Without power saving a frame is composed only when something may look different: the window,
    // the layers (their change flags) or the pixels of any surface changed since the last one, or a
    // transition runs. Otherwise the last frame is still on the screen (and in the back buffer, which the
    // screen capture reads).
    const uint64_t pictureChanges = getPictureChangeCount();
    if (powerSavingMode == 0 && !redrawRequested && clearCounter == 0 && transitionType == 0 &&
        pictureChanges == drawnPictureChanges && getSurfaceWriteCount() == drawnSurfaceWrites) {
        ++stillFrames;
        return;
    }
    if (redrawRequested) {
        if (auto* memory = dynamic_cast<CSoftwareRenderer*>(renderer.get())) {
            memory->invalidateComposition();
        }
    }
    redrawRequested = false;
    // Flags set while this frame is drawn count for the next one; pixels written while it is drawn are
    // its own result.
    drawnPictureChanges = pictureChanges;
    changedSinceDraw = false;
    if (powerSavingMode == 2) {
        powerSavingMode = 1;
    }
    if (renderer->beginScene()) {
        updateViewport();
    }
    const std::shared_ptr<CVelmoraLayer> tree = root;
    if (clearCounter > 0) {
        renderer->clear();
        --clearCounter;
    } else if (tree->getForeChildren().empty()) {
        renderer->clear();
    }
    drawLayers(drawMatrix);
    for (const std::shared_ptr<ILayer>& bar : barLayers) {
        bar->draw(identity, 1.0f);
        bar->clearChangeFlags();
    }
    const auto views = windowViews;
    for (const std::shared_ptr<ILayer>& view : views) {
        view->draw(identity, 1.0f);
        view->clearChangeFlags();
    }
    renderer->present();
    ++composedFrames;
    drawnSurfaceWrites = getSurfaceWriteCount();
}

void CStage::drawLayers(const CMatrix2D& matrix) {
    const std::shared_ptr<CVelmoraLayer> tree = root;
    tree->draw(matrix, 1.0f);
    if (transitionType != 0) {
        if (backPageDirty || tree->getBackProperties()->getChangeFlags() != 0 || tree->hasChanges(true)) {
            backPageDirty = false;
            ISurface* target = renderer->getRenderTarget();
            const bool clearPending = renderer->isClearPending();
            const std::shared_ptr<ISurface> page = transitionLayer->getSurface();
            renderer->setRenderTarget(page.get());
            renderer->setClearPending(true);
            // A page the renderer cannot draw into (made without the target flag) stays empty, rather than
            // the back page landing on the screen.
            const bool drawable = page != nullptr && renderer->getRenderTarget() == page.get();
            if (drawable) {
                tree->drawBack(identity, 1.0f);
            }
            if ((!drawable || renderer->isClearPending()) && page != nullptr) {
                // An empty back page shows as transparent black, not as the last one drawn.
                page->lock();
                page->clear();
            }
            renderer->setRenderTarget(target);
            renderer->setClearPending(clearPending);
            // New pixels behind the same surface.
            transitionLayer->addChangeFlags(kChangeContent);
        }
        tree->clearChangeFlags();
        if (transitionType == 2) {
            transitionLayer->setMask(ruleSurface);
            transitionLayer->setMaskTransition(transitionVague, transitionStep);
        }
        transitionLayer->draw(matrix, 1.0f);
        transitionLayer->clearChangeFlags();
    } else {
        tree->clearChangeFlags();
    }
    const auto controls = uiObjects;
    for (const auto& [id, control] : controls) {
        control->draw(matrix, 1.0f);
        control->clearChangeFlags();
    }
    const auto layers = messageLayers;
    for (const auto& [id, entry] : layers) {
        if (!entry.second && entry.first != nullptr) {
            entry.first->draw(matrix, 1.0f);
            entry.first->clearChangeFlags();
        }
    }
    if (const std::shared_ptr<ILayer> shown = overlay) {
        shown->draw(matrix, 1.0f);
        shown->clearChangeFlags();
    }
}

void CStage::flip() {
    if (transitionType == 2) {
        transitionLayer->setMask(nullptr);
        transitionLayer->setMaskTransition(-1, 0);
    }
    transitionType = 0;
    backPageDirty = true;
    // A snapshot: the flip may release the last reference to pages that are running a handler.
    const std::shared_ptr<CVelmoraLayer> tree = root;
    tree->flip();
    redrawRequested = true;
    if (powerSavingMode != 0) {
        powerSavingMode = 2;
    }
}

void CStage::setTransitionType(int type) {
    transitionType = type;
    if (type != 0 && !transitionPageMade) {
        transitionPageMade = true;
        if (const std::shared_ptr<ISurface> page = transitionLayer->getSurface()) {
            page->create(width, height, kSurfaceRgb, kSurfaceRenderTarget);
        }
    }
}

void CStage::resizeView() {
    if (auto* gpu = dynamic_cast<CGpuRenderer*>(renderer.get())) {
        surfaceManager->stopLoader();
        gpu->changeMode(window != nullptr ? window->getHandle() : nullptr, kSurfaceRgb, true);
        surfaceManager->startLoader();
    }
    if (transitionType != 0) {
        backPageDirty = true;
    }
    updateViewport();
}

void CStage::updateViewport() {
    redrawRequested = true;
    const float windowWidth = static_cast<float>(renderer->getWidth());
    const float windowHeight = static_cast<float>(renderer->getHeight());
    const float logicalWidth = static_cast<float>(width);
    const float logicalHeight = static_cast<float>(height);
    viewMatrix = CMatrix2D();
    drawMatrix = CMatrix2D();
    viewScale = 1.0f;
    viewOffsetX = 0.0f;
    viewOffsetY = 0.0f;
    if (width <= 0 || height <= 0 || windowWidth <= 0.0f || windowHeight <= 0.0f) {
        // Nothing to fit yet (no window, or an empty one): draw one to one.
        barLayers[0]->setVisible(false);
        barLayers[1]->setVisible(false);
        return;
    }
    const float sx = windowWidth / logicalWidth;
    const float sy = windowHeight / logicalHeight;
    if (sx == 1.0f && sy == 1.0f) {
        barLayers[0]->setVisible(false);
        barLayers[1]->setVisible(false);
        if (input != nullptr) {
            input->setScale(1.0f);
            input->setOffset(0.0f, 0.0f);
        }
        return;
    }
    bool scaleIsX = false;
    if (!sideCut) {
        if (sx < sy) {
            viewScale = sx;
            scaleIsX = true;
            viewOffsetY = (windowHeight - logicalHeight * sx) * 0.5f;
        } else if (sx > sy) {
            viewScale = sy;
            viewOffsetX = (windowWidth - logicalWidth * sy) * 0.5f;
        } else {
            viewScale = sy;
        }
    } else {
        // The picture fills the window and overflows it on two sides.
        if (sy < sx) {
            viewScale = sx;
            scaleIsX = true;
            viewOffsetY = (windowHeight - logicalHeight * sx) * 0.5f;
        } else if (sx < sy) {
            viewScale = sy;
            viewOffsetX = (windowWidth - logicalWidth * sy) * 0.5f;
        } else {
            viewScale = sy;
        }
    }

    bool barsShown = false;
    const float margin = viewOffsetX != 0.0f ? viewOffsetX : viewOffsetY;
    if (!sideCut && margin >= 0.5f) {
        const int thickness = static_cast<int>(std::floor(margin + 0.5f));
        const bool vertical = viewOffsetY != 0.0f;  // bars above and below the picture
        const int barWidth = vertical ? static_cast<int>(windowWidth) : thickness;
        const int barHeight = vertical ? thickness : static_cast<int>(windowHeight);
        if (!barSurface->create(barWidth, barHeight, kSurfaceRgb, 0)) {
            barSurface->lock();
            barSurface->fill(0xFF000000u);
            if (sidePicture != nullptr && sidePicture->getBytesPerPixel() == barSurface->getBytesPerPixel()) {
                tileSurface(*barSurface, *sidePicture);
            }
            // The same surface, new pixels: both bars draw it again.
            barLayers[0]->setSurface(barSurface);
            barLayers[1]->setSurface(barSurface);
            barLayers[0]->setLeft(0.0f);
            barLayers[0]->setTop(0.0f);
            if (vertical) {
                barLayers[1]->setLeft(0.0f);
                barLayers[1]->setTop(windowHeight - static_cast<float>(barHeight));
            } else {
                barLayers[1]->setLeft(windowWidth - static_cast<float>(barWidth));
                barLayers[1]->setTop(0.0f);
            }
            barsShown = true;
        }
    }
    barLayers[0]->setVisible(barsShown);
    barLayers[1]->setVisible(barsShown);

    viewMatrix.translate(viewOffsetX, viewOffsetY);
    viewMatrix.scale(viewScale, viewScale);
    drawMatrix = viewMatrix;
    if (input != nullptr) {
        input->setScale(scaleIsX ? logicalWidth / windowWidth : logicalHeight / windowHeight);
        input->setOffset(viewOffsetX, viewOffsetY);
    }
}

}  // namespace velmora
