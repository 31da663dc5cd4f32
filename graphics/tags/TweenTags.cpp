// The tween and animation tags: one property of a layer moved over time ("lytween"), a layer's tweens ended
// ("lytweendel"), tweens chained one after the other ("tweenset" ... "/tweenset"), and frame animations
// ("anime"), with the records that a restored game replays.
#include <algorithm>
#include <cstdio>
#include <functional>

#include "foundation/Numbers.h"
#include "graphics/CStage.h"
#include "graphics/CSurfaceManager.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/layer/CAnimationLayer.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "graphics/tags/LayerTagSupport.h"
#include "graphics/tween/CTweenQueue.h"
#include "graphics/tween/EEaseType.h"
#include "graphics/tween/TTween.h"
#include "graphics/tween/TweenRegistry.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"

namespace velmora {

namespace {

const char kAnimationNotFound[] = "指定されたアニメーションが見つかりません。";

// The display properties a tween can drive, with the factor from script units to the setter's.
struct SProperty {
    const char* name;
    void (IDisplayObject::*setter)(float);
    float (IDisplayObject::*getter)() const;
    float scale;
};

const SProperty kProperties[] = {
    {"left", &IDisplayObject::setLeft, &IDisplayObject::getLeft, 1.0f},
    {"top", &IDisplayObject::setTop, &IDisplayObject::getTop, 1.0f},
    {"alpha", &IDisplayObject::setAlpha, &IDisplayObject::getAlpha, 255.0f},
    {"xscale", &IDisplayObject::setXScale, &IDisplayObject::getXScale, 100.0f},
    {"yscale", &IDisplayObject::setYScale, &IDisplayObject::getYScale, 100.0f},
    {"rotate", &IDisplayObject::setRotate, &IDisplayObject::getRotate, 1.0f},
};

const SProperty* findProperty(const std::string& name) {
    for (const SProperty& property : kProperties) {
        if (name == property.name) {
            return &property;
        }
    }
    return nullptr;
}

// A count read from a tag: every negative count means endless, which the tween spells -1.
int readCount(const CScriptBlock& block, const char* key) {
    const int count = block.getIntParam(key);
    return count < 0 ? -1 : count;
}

// The open "tweenset" is the engine's until "/tweenset" hands it to the tween registry.
struct SOpenQueueDeleter {
    bool registered = false;
    void operator()(CTweenQueue* queue) const {
        if (!registered) {
            delete queue;
        }
    }
};

// The tweens "lytween" made, counted for as long as each lives: the registry, a tween set or the open one
// may hold it.
size_t g_tagTweens = 0;

struct STagTweenCount {
    STagTweenCount() { ++g_tagTweens; }
    ~STagTweenCount() { --g_tagTweens; }
    STagTweenCount(const STagTweenCount&) = delete;
    STagTweenCount& operator=(const STagTweenCount&) = delete;
};

// The records of a layer's history that a load starts again as tweens.
size_t recordedTweens(const std::map<std::string, std::vector<CScriptBlock>>& history,
                      const std::string& id) {
    const auto found = history.find(id);
    if (found == history.end()) {
        return 0;
    }
    return static_cast<size_t>(
        std::count_if(found->second.begin(), found->second.end(),
                      [](const CScriptBlock& block) { return block.name == "lytween"; }));
}

std::string numberText(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", value);
    return buffer;
}

}  // namespace

size_t getTagTweenCount() {
    return g_tagTweens;
}

void CVelmora::registerTweenTags() {
    addTag("lytween", &CVelmora::tagLytween);
    addTag("lytweendel", &CVelmora::tagLytweendel);
    addTag("tweenset", &CVelmora::tagTweenset);
    addTag("/tweenset", &CVelmora::tagTweensetEnd);
    addTag("anime", &CVelmora::tagAnime);
}

void CVelmora::tagLytween(CScriptBlock& block, bool replaying) {
    const std::string& id = block.getParam("id");
    const SLayerTarget target = findLayerTarget(*stage, id);
    if (!target.found()) {
        logBlock(LogError, &block, kLayerNotFound);
        return;
    }
    const int ease = block.hasParam("ease") ? easeTypeFromName(block.getParam("ease")) : kEaseLinear;
    float from = static_cast<float>(readDecimal(block.getParam("from")));
    float to = static_cast<float>(readDecimal(block.getParam("to")));
    const int delay = block.hasParam("delay") ? block.getIntParam("delay") : 0;
    int duration = 0;
    if (block.hasParam("time")) {
        duration = block.getIntParam("time");
    } else if (block.hasParam("msec")) {
        duration = block.getIntParam("msec");
    }
    const SProperty* property = findProperty(block.getParam("param"));
    if (property == nullptr) {
        return;
    }
    if (g_tagTweens >= kMaxTagTweens) {
        tellLimit(ELimit::Tweens, block, kTooManyTweens, kMaxTagTweens);
        return;
    }
    limitPassed(ELimit::Tweens);
    const bool deleteAtEnd = block.isParamOn("delete");
    const bool sync = block.isParamOn("sync");
    int repeat = 0;
    int yoyo = 0;
    if (block.hasParam("loop")) {
        repeat = readCount(block, "loop");
    } else if (block.hasParam("repeat")) {
        repeat = readCount(block, "repeat");
    } else if (block.hasParam("yoyo")) {
        yoyo = readCount(block, "yoyo");
    }
    // A tween with an end (a "sync" one never deletes) leaves its end value; an endless one, or one that
    // deletes its layer, is started again by a load and so joins the layer's history.
    const bool recordsItself = repeat == -1 || yoyo == -1 || (deleteAtEnd && !sync);
    // A load keeps CSaveData::kMaxRestoredLayerTweens of them per layer: the one that would record more is
    // refused here, so that a save never holds tweens that its load drops.
    if (recordsItself && !replaying &&
        recordedTweens(saveData->tagHistory, id) >= CSaveData::kMaxRestoredLayerTweens) {
        tellLimit(ELimit::LayerHistory, block, CSaveData::kTooManyLayerTweens,
                  CSaveData::kMaxRestoredLayerTweens);
        return;
    }
    if (recordsItself && refusesLayerHistory(block, replaying)) {
        return;
    }
    from /= property->scale;
    to /= property->scale;

    // The tween holds the layer weakly: a layer that goes stops its tweens, and a tween never keeps one.
    std::weak_ptr<ILayer> weak = target.layer != nullptr ? std::weak_ptr<ILayer>(target.layer)
                                                         : std::weak_ptr<ILayer>(target.messageLayer);
    auto setter = property->setter;
    auto* tween = new TTween<float>(
        [weak, setter, counted = std::make_shared<STagTweenCount>()](float value) {
            if (const std::shared_ptr<ILayer> layer = weak.lock()) {
                (layer.get()->*setter)(value);
            }
        },
        from, to, static_cast<unsigned>(duration < 0 ? 0 : duration),
        static_cast<unsigned>(delay < 0 ? 0 : delay));
    if (tweenSetQueue == nullptr) {
        (target.object()->*setter)(from);
    }
    tween->ease = ease;
    tween->repeat = repeat;
    tween->yoyo = yoyo;
    if (block.hasParam("loopdelay")) {
        const int pause = block.getIntParam("loopdelay");
        tween->loopDelay = static_cast<unsigned>(pause < 0 ? 0 : pause);
    }

    // The finish function. A "sync" tween releases only the wait it started, and a replayed one waits for
    // nothing: the restored script goes on where it was saved.
    std::shared_ptr<uint32_t> waitToken;
    if (sync && !replaying) {
        waitToken = std::make_shared<uint32_t>(0);
        tween->setOnFinish([this, waitToken] { endWait(*waitToken); });
    } else if (!sync && deleteAtEnd) {
        // The layer is gone whenever the tween ends, also after a load that replayed it: its history goes.
        CScriptBlock copy = block;
        tween->setOnFinish([this, copy]() mutable { tagLydel(copy, false); });
    } else if (!sync && (block.hasParam("file") || block.hasParam("label") || block.hasParam("handler"))) {
        const CScriptBlock copy = eventTarget(block, replaying);
        tween->setOnFinish([this, copy] { onLayerEvent(0, true, copy); });
    }

    if (tweenSetQueue != nullptr) {
        tweenSetQueue->add(tween);
        tweenSetLayers.insert(id);
        if (waitToken != nullptr) {
            tweenSetWaits.push_back(waitToken);
        }
    } else {
        const int tid = registerTween(tween);
        if (target.layer != nullptr) {
            target.layer->addTweenId(tid);
        } else {
            keepTweenId(stage->messageLayerTweens[target.messageName], tid);
        }
        if (waitToken != nullptr) {
            *waitToken = beginWait(TimedWait);
        }
    }

    if (replaying) {
        return;
    }
    if (!recordsItself) {
        CScriptBlock end("lyprop");
        end.params["id"] = id;
        end.params[block.getParam("param")] = yoyo % 2 == 1 ? block.getParam("from") : block.getParam("to");
        recordTag(end);
    } else {
        saveData->tagHistory[id].push_back(block);
    }
}

void CVelmora::tagLytweendel(CScriptBlock& block, bool replaying) {
    const std::string& id = block.getParam("id");
    const SLayerTarget target = findLayerTarget(*stage, id);
    if (target.layer != nullptr) {
        target.layer->finishTweens();
    } else if (target.messageLayer != nullptr) {
        // A copy: finish functions may start tweens on the same layer.
        const std::set<int> tweens = stage->messageLayerTweens[target.messageName];
        for (int tid : tweens) {
            finishTween(tid);
        }
    }
    if (replaying) {
        return;
    }
    // The tweens that a load would start again are over: the history keeps the values they ended at.
    auto history = saveData->tagHistory.find(id);
    if (history != saveData->tagHistory.end() && target.found()) {
        CScriptBlock end("lyprop");
        for (const CScriptBlock& recorded : history->second) {
            const SProperty* property = findProperty(recorded.getParam("param"));
            if (recorded.name == "lytween" && property != nullptr && !recorded.isParamOn("delete")) {
                const float value = (target.object()->*(property->getter))();
                end.params[property->name] = numberText(static_cast<double>(value) * property->scale);
            }
        }
        if (!end.params.empty()) {
            end.params["id"] = id;
            recordTag(end);
        }
    }
    saveData->forgetTag(id, "lytween", {}, true);
}

void CVelmora::tagTweenset(CScriptBlock&, bool) {
    if (tweenSetQueue == nullptr) {
        tweenSetQueue = std::shared_ptr<CTweenQueue>(new CTweenQueue(), SOpenQueueDeleter());
    }
}

void CVelmora::tagTweensetEnd(CScriptBlock&, bool) {
    if (tweenSetQueue == nullptr) {
        return;
    }
    // The registry owns the queue from here on.
    std::get_deleter<SOpenQueueDeleter>(tweenSetQueue)->registered = true;
    const int qid = registerTween(tweenSetQueue.get());
    tweenSetQueue.reset();
    const std::set<std::string> layers = std::move(tweenSetLayers);
    tweenSetLayers.clear();
    for (const std::string& n : layers) {
        const SLayerTarget target = findLayerTarget(*stage, n);
        if (target.layer != nullptr) {
            target.layer->addTweenId(qid);
        } else if (target.messageLayer != nullptr) {
            keepTweenId(stage->messageLayerTweens[target.messageName], qid);
        }
    }
    // "sync" tweens of the set wait from now, when they can run.
    const std::vector<std::shared_ptr<uint32_t>> waits = std::move(tweenSetWaits);
    tweenSetWaits.clear();
    for (const std::shared_ptr<uint32_t>& token : waits) {
        *token = beginWait(TimedWait);
    }
}

void CVelmora::tagAnime(CScriptBlock& block, bool replaying) {
    const std::string& mode = block.getParam("mode");
    const std::string& id = block.getParam("id");
    const std::shared_ptr<IGraphicsRenderer>& renderer = stage->getRenderer();
    const std::shared_ptr<CSurfaceManager>& cache = stage->getSurfaceManager();
    if (mode == "init" && refusesLayerPath(block, id)) {
        return;
    }
    // A frame at the time of a recorded one takes its record's place, so it never fills the history.
    if (mode != "init" && saveData->findFrameRecord(block) == nullptr &&
        refusesLayerHistory(block, replaying)) {
        return;
    }
    if (debugSkipTarget != 0) {
        if (mode == "init" &&
            placeLayer(id, std::make_shared<CVelmoraLayer>(renderer, cache, renderer->createLayer()),
                       replaying)) {
            return;
        }
    } else {
        if (mode != "init" && mode != "add" && mode != "end") {
            logBlock(LogError, &block, kBadMode);
            return;
        }
        std::shared_ptr<ILayer> frame;
        if (mode != "end") {
            std::shared_ptr<ISurface> surface = cache->getSurface(block.getParam("file"));
            if (surface == nullptr) {
                // A decode that a request to end stopped is made again when the game continues.
                if (!stopStepForEnd()) {
                    logFailure(block, kFileUnusable);
                }
                return;
            }
            std::shared_ptr<ISurface> mask;
            if (block.hasParam("mask")) {
                mask = cache->getSurface(block.getParam("mask"));
                if (mask == nullptr) {
                    if (!stopStepForEnd()) {
                        logFailure(block, kFileUnusable);
                    }
                    cache->release(surface.get());
                    return;
                }
            }
            frame = renderer->createLayer();
            frame->setSurface(surface);
            tellGreyPicture(block, surface.get(), block.getParam("file"));
            if (mask != nullptr) {
                setCachedMask(*frame, mask, *cache);
            }
            frame->setAnchorX(frame->getWidth() * 0.5f);
            frame->setAnchorY(frame->getHeight() * 0.5f);
            CVelmoraLayer::setPropertiesFromParams(*frame, block.params);
        }
        if (mode == "init") {
            auto animation = std::make_shared<CAnimationLayer>(renderer);
            animation->resetFrames(frame);
            if (block.hasParam("loop")) {
                animation->setLoop(block.getIntParam("loop"));
            }
            // The node gives the frame's images back if the tree refuses it.
            if (placeLayer(id, std::make_shared<CVelmoraLayer>(renderer, cache, animation), replaying)) {
                return;
            }
        } else {
            const std::shared_ptr<CLayerSet> node = stage->getRoot()->findChild(id);
            auto animation = node != nullptr
                                 ? std::dynamic_pointer_cast<CAnimationLayer>(node->getBackProperties())
                                 : nullptr;
            const int time = block.getIntParam("time");
            if (animation == nullptr ||
                animation->addFrame(frame, static_cast<unsigned>(time < 0 ? 0 : time))) {
                if (animation == nullptr) {
                    logBlock(LogError, &block, kAnimationNotFound);
                }
                // The frame's images were taken for a frame that is not there.
                if (frame != nullptr) {
                    cache->release(frame->getSurface().get());
                    if (frame->getMask() != nullptr) {
                        cache->release(frame->getMask().get());
                    }
                }
                return;
            }
        }
    }
    if (replaying) {
        return;
    }
    if (mode == "init") {
        saveData->tagHistory[id] = {block};
    } else {
        saveData->recordFrame(block);
    }
}

}  // namespace velmora
