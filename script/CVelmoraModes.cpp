// Play modes (automode, command and control skip, avoid), the click-wait glyph and mode layers.
#include "graphics/CStage.h"
#include "media/CSoundManager.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"

namespace velmora {

void CVelmora::setAutoMode(bool on, bool force) {
    if ((on && !force && !autoModeAllowed) || on == autoMode) {
        return;
    }
    autoMode = on;
    auto icon = automodeIcons.find(currentMessageLayer);
    if (on) {
        if (icon != automodeIcons.end() && icon->second.flag && !icon->second.layer.empty()) {
            stage->setLayerVisible(icon->second.layer, true);
        }
        variables->setInt("s.status.automode", 1);
        dispatchEvent(onAutomodeIn);
    } else {
        if (icon != automodeIcons.end() && !icon->second.layer.empty()) {
            stage->setLayerVisible(icon->second.layer, false);
        }
        variables->setInt("s.status.automode", 0);
        if (!caret.hasWaitFlag()) {
            caret.waitUntil = 0;  // the pending automode delay goes with it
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
    // The overlay picture needs the layer tree, which is not built yet; the game still stops reacting
    // and the sound is muted.
    bgmManager->setMute(on);
    seManager->setMute(on);
    variables->setInt("s.status.avoid", on ? 1 : 0);
}

void CVelmora::showClickWaitGlyph() {
    if (!shownGlyphLayer.empty()) {
        return;
    }
    const CGlyphInfo& info = glyphInfos[currentMessageLayer];
    bool pageNext = false;
    auto script = scriptCache.find(caret.file);
    if (script != scriptCache.end() && caret.index >= 0 &&
        static_cast<size_t>(caret.index) < script->second.size()) {
        pageNext = script->second[static_cast<size_t>(caret.index)].name == "rp";
    }
    if (pageNext) {
        if (info.hasPageGlyph && !info.pageLayer.empty()) {
            shownGlyphLayer = info.pageLayer;
        }
    } else if (info.hasLineGlyph && !info.lineLayer.empty()) {
        shownGlyphLayer = info.lineLayer;
    }
    if (!shownGlyphLayer.empty()) {
        stage->setLayerVisible(shownGlyphLayer, true);
    }
}

void CVelmora::hideClickWaitGlyph() {
    if (shownGlyphLayer.empty()) {
        return;
    }
    stage->setLayerVisible(shownGlyphLayer, false);
    shownGlyphLayer.clear();
}

// The layer at path fades out from its alpha to 0, or in from 0 (made visible) to its restore alpha, with
// startAlphaFade (graphics/tween/AlphaFade.h) on the layer's tween ids, which completes a fade still
// running. There is no layer tree yet, so there is no layer at path to fade.
void CVelmora::fadeOutLayer(const std::string&) {}

void CVelmora::fadeInLayer(const std::string&) {}

}  // namespace velmora
