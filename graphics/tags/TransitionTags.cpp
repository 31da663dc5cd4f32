// Showing the back pages: at once ("flip") or through a timed cross-fade or rule-image transition while
// the script waits ("trans"); and screenshots ("takess" captures, "savess" writes a PNG into the save
// folder).
#include <algorithm>

#include "app/Clock.h"
#include "foundation/SaveFolderPath.h"
#include "foundation/SystemServices.h"
#include "graphics/CStage.h"
#include "graphics/CSurfaceManager.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/PixelRoutines.h"
#include "graphics/codec/CImageLoaders.h"
#include "graphics/codec/CPng.h"
#include "graphics/layer/ILayer.h"
#include "graphics/tags/LayerTagSupport.h"
#include "graphics/tween/TTween.h"
#include "graphics/tween/TweenRegistry.h"
#include "script/CVelmora.h"
#include "text/CTextLayer.h"

namespace velmora {

namespace {

const char kRuleUnreadable[] = "エクスターナルトランジション用のルール画像が読み込めません。";
const char kRuleNotGray[] =
    "エクスターナルトランジション用のルール画像のフォーマットがグレースケールではありません。";
const char kBadParameter[] = "不正なパラメータです。";
constexpr int kMaxTransitionVague = 1 << 16;
const char kNoCapture[] = "takessタグを実行せずにsavessタグが実行されました。";
const char kScreenshotOutside[] = "保存先のファイル名がセーブフォルダの外を指しています。 file:%s";
const char kWriteFailed[] = "スクリーンショットを書き込めませんでした。 file:%s";

// Makes the loaded rule image the stage's rule at the logical size: as it is when it has that size, else
// repeated from the top-left corner (a larger one is cut). True when no rule surface could be had.
bool prepareRule(CStage& stage, const std::shared_ptr<ISurface>& rule) {
    const int width = stage.getWidth();
    const int height = stage.getHeight();
    if (rule->getWidth() == width && rule->getHeight() == height) {
        stage.setRuleSurface(rule);
        return false;
    }
    std::shared_ptr<ISurface> tiled = stage.getRuleSurface();
    if (tiled == nullptr || tiled->getWidth() != width || tiled->getHeight() != height ||
        tiled->getType() != kSurfaceAlpha8) {
        // Made when first needed, at the stage's size, whatever size the image has.
        tiled = stage.getRenderer()->createSurface();
        if (tiled->create(width, height, kSurfaceAlpha8, 0)) {
            return true;
        }
    }
    tiled->lock();
    rule->lock();
    tileSurface(*tiled, *rule);
    tiled->padEdges();
    stage.setRuleSurface(tiled);
    return false;
}

}  // namespace

void CVelmora::registerTransitionTags() {
    addTag("flip", &CVelmora::tagFlip);
    addTag("trans", &CVelmora::tagTrans);
    addTag("takess", &CVelmora::tagTakess);
    addTag("savess", &CVelmora::tagSavess);
}

void CVelmora::tagFlip(CScriptBlock&, bool) {
    if (debugSkipTarget == 0) {
        stage->flip();
    }
}

void CVelmora::tagTrans(CScriptBlock& block, bool) {
    if (debugSkipTarget != 0) {
        return;
    }
    const std::string& type = block.getParam("type");
    if (type != "0" && type != "1" && type != "2") {
        return;
    }
    // The rule image is checked before anything changes: a bad one leaves the scene and the script alone.
    std::shared_ptr<ISurface> rule;
    if (type == "2") {
        rule = stage->getRenderer()->createSurface();
        if (stage->getImageLoaders()->loadFile(rule, block.getParam("rule"))) {
            // A decode that a request to end stopped: the transition starts when the game continues.
            if (!stopStepForEnd()) {
                logFailure(block, kRuleUnreadable);
            }
            return;
        }
        if (rule->getType() != kSurfaceAlpha8) {
            logBlock(LogError, &block, kRuleNotGray);
            return;
        }
    }
    // A transition that is still running ends first, at its final state, releasing its own wait.
    if (stage->getTransitionType() != 0) {
        finishTween(transitionTweenId);
        transitionTweenId = 0;
        if (stage->getTransitionType() != 0) {
            stage->flip();
        }
    }
    if (type == "0") {
        stage->flip();
        if (beginWait(TimedWait) != 0) {
            // Over at the next frame.
            const uint32_t now = getMilliseconds();
            caret.waitFor.waitUntil = now != 0 ? now : 1;
        }
        return;
    }

    if (type == "2" && prepareRule(*stage, rule)) {
        logBlock(LogError, &block, kRuleUnreadable);
        return;
    }
    const std::string& input = block.getParam("input");
    const int wait = input == "0" || (input == "2" && !isSkipping()) ? TimedWait : TransitionWait;
    const uint32_t token = beginWait(wait);
    if (token != 0 && wait == TimedWait) {
        // Only the transition's end lets the script go on.
        caret.waitFor.waitUntil = 0;
    }
    // The end shows the back pages and releases the wait this transition started, and no other.
    auto onEnd = [this, token] {
        stage->flip();
        endWait(token);
    };
    const unsigned duration = static_cast<unsigned>(std::max(0, block.getIntParam("time")));
    if (type == "1") {
        stage->setTransitionType(1);
        std::weak_ptr<ILayer> layer = stage->getTransitionLayer();
        auto* fade = new TTween<float>(
            [layer](float alpha) {
                if (const std::shared_ptr<ILayer> shown = layer.lock()) {
                    shown->setAlpha(alpha);
                }
            },
            0.0f, 1.0f, duration, 0);
        stage->getTransitionLayer()->setAlpha(0.0f);
        fade->setOnFinish(onEnd);
        transitionTweenId = registerTween(fade);
        return;
    }
    // The step runs from -vague to 255 + vague; past this bound a wider band looks the same to the
    // eye (less than one level of 255 apart) and the sums would leave the int range.
    const int vague = std::clamp(block.getIntParam("vague"), 0, kMaxTransitionVague);
    stage->setTransitionType(2);
    stage->setTransitionVague(vague);
    stage->setTransitionStep(-vague);
    CStage* target = stage.get();
    auto* steps = new TTween<int>([target](int step) { target->setTransitionStep(step); }, -vague,
                                  255 + vague, duration, 0);
    steps->setOnFinish(onEnd);
    transitionTweenId = registerTween(steps);
}

void CVelmora::tagTakess(CScriptBlock&, bool) {
    // The picture (a slot's, as a rule) shows the page as a load brings it back: no load rebuilds characters
    // half faded in, or the last page on its way out. They end at once, as a click ends the appearing.
    for (const auto& [id, entry] : stage->messageLayers) {
        if (auto* text = dynamic_cast<CTextLayer*>(entry.first.get())) {
            text->completeAppearTweens();
            text->completeClearTweens();
        }
    }
    stage->captureScreen();
}

void CVelmora::tagSavess(CScriptBlock& block, bool) {
    const int width = block.hasParam("width") ? block.getIntParam("width") : stage->getWidth();
    const int height = block.hasParam("height") ? block.getIntParam("height") : stage->getHeight();
    if (width < 1 || height < 1 || width > kMaxTagSurfaceSide || height > kMaxTagSurfaceSide) {
        logBlock(LogError, &block, kBadParameter);
        return;
    }
    std::shared_ptr<ISurface> image = stage->getCapturedImage(width, height);
    if (image == nullptr) {
        // A request to end stops a large screenshot's scaling as it stops its encoding (below).
        if (!isEndRequested()) {
            logBlock(LogError, &block, kNoCapture);
        }
        return;
    }
    const std::string& file = block.getParam("file");
    const std::string name = pngFileName(file);
    if (leavesSaveFolder(name, textEncoding)) {
        logBlock(LogError, &block, kScreenshotOutside, name.c_str());
        return;
    }
    // Encoded and written whole or not at all: the old file stays when either fails.
    if (CPng().saveToFile(image, name, textEncoding, EFileBase::Save)) {
        // An encode that a request to end stopped writes nothing. The screenshot is of its moment, which
        // no save keeps: a game continued from the autosave goes on after the tag.
        if (!isEndRequested()) {
            logBlock(LogError, &block, kWriteFailed, name.c_str());
        }
        return;
    }
    stage->getSurfaceManager()->dropRetainedByName(file);
}

}  // namespace velmora
