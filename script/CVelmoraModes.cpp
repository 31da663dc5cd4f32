// Play modes (automode, command and control skip, avoid), the click-wait glyph and mode layers.
#include "graphics/CStage.h"
#include "graphics/CSurfaceManager.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "graphics/tags/LayerTagSupport.h"
#include "graphics/tween/AlphaFade.h"
#include "media/CSoundManager.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"
#include "text/CLinkableTextLayer.h"

namespace velmora {

namespace {

const char kGlyphLayerMissing[] = "クリック待ちグリフのレイヤーが見つかりません。(%s)";
const char kGlyphLayerOnBackPage[] =
    "クリック待ちグリフのレイヤーは裏ページにしかないため、表示されません。"
    "flipで表ページに出してください。(%s)";

std::shared_ptr<CVelmoraLayer> findLayer(CStage& stage, const std::string& path) {
    return std::dynamic_pointer_cast<CVelmoraLayer>(stage.getRoot()->findChild(path));
}

void setLayerVisible(CStage& stage, const std::string& path, bool visible) {
    if (const std::shared_ptr<CLayerSet> layer = stage.getRoot()->findChild(path)) {
        layer->setVisible(visible);
    }
}

}  // namespace

void CVelmora::setAutoMode(bool on, bool force) {
    if ((on && !force && !autoModeAllowed) || on == autoMode) {
        return;
    }
    autoMode = on;
    auto icon = automodeIcons.find(currentMessageLayer);
    if (on) {
        if (icon != automodeIcons.end() && icon->second.flag && !icon->second.layer.empty()) {
            setLayerVisible(*stage, icon->second.layer, true);
        }
        variables->setInt("s.status.automode", 1);
        dispatchEvent(onAutomodeIn);
    } else {
        if (icon != automodeIcons.end() && !icon->second.layer.empty()) {
            setLayerVisible(*stage, icon->second.layer, false);
        }
        variables->setInt("s.status.automode", 0);
        if (!caret.waitFor.hasWaitFlag()) {
            caret.waitFor.waitUntil = 0;  // the pending automode delay goes with it
        }
        dispatchEvent(onAutomodeOut);
    }
}

void CVelmora::setSkipEnabled(bool allowed) {
    if (!allowed) {
        setCommandSkip(false, false);
        setControlSkip(false, false);
    }
    skipAllowed = allowed;
}

void CVelmora::setCommandSkip(bool on, bool force) {
    if ((on && !force && !skipAllowed) || on == commandSkip) {
        return;
    }
    commandSkip = on;
    variables->setInt("s.status.commandskip", on ? 1 : 0);
    dispatchEvent(on ? onCommandSkipIn : onCommandSkipOut);
}

void CVelmora::setControlSkip(bool on, bool) {
    // Control skip never starts while skipping is not allowed, forced or not.
    if ((on && !skipAllowed) || on == controlSkip) {
        return;
    }
    controlSkip = on;
    variables->setInt("s.status.controlskip", on ? 1 : 0);
    dispatchEvent(on ? onControlSkipIn : onControlSkipOut);
}

void CVelmora::setAvoid(bool on) {
    if (on == avoiding) {
        return;
    }
    avoiding = on;
    CSurfaceManager& images = *stage->getSurfaceManager();
    if (on) {
        // The avoid picture covers everything; nothing can be dragged under it.
        std::shared_ptr<ILayer> cover = stage->getRenderer()->createLayer();
        const std::shared_ptr<ISurface> picture = images.getSurface(avoidFile);
        // A picture the game lacks (named by the script or a slot) leaves the screen uncovered: told as the
        // tags that show one tell it.
        if (picture == nullptr) {
            CScriptBlock tag("avoid");
            tag.params["file"] = avoidFile;
            logFailure(tag, kFileUnusable);
        }
        cover->setSurface(picture);
        stage->setOverlay(cover);
        stage->getRoot()->suspendDragging(true);
    } else {
        if (const std::shared_ptr<ILayer> cover = stage->getOverlay()) {
            // The picture's use of the cached image ends with the overlay.
            if (const std::shared_ptr<ISurface> picture = cover->getSurface()) {
                images.release(picture.get());
            }
        }
        stage->setOverlay(nullptr);
        stage->getRoot()->suspendDragging(false);
    }
    bgmManager->setMute(on);
    seManager->setMute(on);
    variables->setInt("s.status.avoid", on ? 1 : 0);
}

void CVelmora::showClickWaitGlyph() {
    if (!shownGlyphLayer.empty()) {
        return;
    }
    const CGlyphInfo& info = glyphInfos[currentMessageLayer];
    // The next block runs from the queue first: an overflow's wait comes before the page turn it queued.
    bool pageNext = false;
    auto script = scriptCache.find(caret.file);
    if (!caret.pendingBlocks.empty()) {
        pageNext = caret.pendingBlocks.front().name == "rp";
    } else if (script != scriptCache.end() && caret.index >= 0 &&
               static_cast<size_t>(caret.index) < script->second.size()) {
        pageNext = script->second[static_cast<size_t>(caret.index)].name == "rp";
    }
    TPoint<int> position;
    if (pageNext) {
        if (info.hasPageGlyph && !info.pageLayer.empty()) {
            shownGlyphLayer = info.pageLayer;
            position = info.pagePosition;
        }
    } else if (info.hasLineGlyph && !info.lineLayer.empty()) {
        shownGlyphLayer = info.lineLayer;
        position = info.linePosition;
    }
    if (shownGlyphLayer.empty()) {
        return;
    }
    CLinkableTextLayer* text = getTextLayer();
    if (!info.homing || text == nullptr) {
        // A glyph that stays in its place shows only where the fore page holds it.
        if (stage->getRoot()->findChild(shownGlyphLayer, false) == nullptr) {
            reportUnshownGlyph(false);
        }
        setLayerVisible(*stage, shownGlyphLayer, true);
        return;
    }
    // A homing glyph leaves the tree and follows the end of the text, carried by glyphHolder.
    const std::shared_ptr<CLayerSet> glyph = stage->getRoot()->findChild(shownGlyphLayer);
    if (glyph == nullptr) {
        reportUnshownGlyph(true);
        return;
    }
    glyph->setLeft(static_cast<float>(position.getX()));
    glyph->setTop(static_cast<float>(position.getY()));
    glyph->setVisible(true);
    glyphHolder->setChild("", glyph);
    glyphHolder->flip();
    text->attachGlyph(glyphHolder);
    stage->getRoot()->setChild(shownGlyphLayer, nullptr);
    stage->getRoot()->flip();
}

void CVelmora::reportUnshownGlyph(bool homing) {
    if (!reportedGlyphLayers.insert(shownGlyphLayer).second) {
        return;
    }
    const bool onBackPage = !homing && stage->getRoot()->findChild(shownGlyphLayer) != nullptr;
    log(LogError, onBackPage ? kGlyphLayerOnBackPage : kGlyphLayerMissing, shownGlyphLayer.c_str());
}

void CVelmora::hideClickWaitGlyph() {
    if (shownGlyphLayer.empty()) {
        return;
    }
    const CGlyphInfo& info = glyphInfos[currentMessageLayer];
    if (info.homing) {
        if (const std::shared_ptr<CLayerSet> glyph = glyphHolder->findChild("")) {
            glyph->setVisible(false);
            glyphHolder->setChild("", nullptr);
            glyphHolder->flip();
            if (CLinkableTextLayer* text = getTextLayer()) {
                text->attachGlyph(nullptr);
            }
            stage->getRoot()->setChild(shownGlyphLayer, glyph);
        }
    } else {
        setLayerVisible(*stage, shownGlyphLayer, false);
    }
    shownGlyphLayer.clear();
}

void CVelmora::fadeOutLayer(const std::string& path) {
    const std::shared_ptr<CVelmoraLayer> layer = findLayer(*stage, path);
    if (layer == nullptr) {
        return;
    }
    layer->finishTweens();
    // The layer stays visible at alpha 0: it is faded, not hidden.
    std::set<int> started;
    layer->addTweenId(startAlphaFade(layer, started, layer->getAlpha(), 0.0f));
}

void CVelmora::fadeInLayer(const std::string& path) {
    const std::shared_ptr<CVelmoraLayer> layer = findLayer(*stage, path);
    if (layer == nullptr) {
        return;
    }
    layer->finishTweens();
    layer->setAlpha(0.0f);
    layer->setVisible(true);
    std::set<int> started;
    layer->addTweenId(startAlphaFade(layer, started, 0.0f, layer->restoreAlpha));
}

}  // namespace velmora
