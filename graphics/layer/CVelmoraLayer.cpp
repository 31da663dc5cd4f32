/*
 * Implements the script-facing layer node on top of CLayerSet: four constructors choose between a
 * group, a plain leaf, a direct leaf and a video leaf, and the destructor stops the node's tweens
 * and gives its images back to the surface manager. Drawing either page first lets an attached
 * video update and marks content changed. Property edits go through editBackProperties, which
 * sends direct nodes to the fore holder. Event enabling, drag suspension and path collection walk
 * the child maps, recursing only into children that are CVelmoraLayer nodes.
 */
#include "graphics/layer/CVelmoraLayer.h"

#include <unordered_set>

#include "graphics/CSurfaceManager.h"
#include "graphics/layer/CAnimationLayer.h"
#include "graphics/tween/TweenRegistry.h"
#include "media/IVideoLayer.h"

namespace velmora {

CVelmoraLayer::CVelmoraLayer(std::shared_ptr<IGraphicsRenderer> renderer,
                             std::shared_ptr<CSurfaceManager> surfaceManager)
    : CLayerSet(std::move(renderer)), surfaceManager(std::move(surfaceManager)) {}

CVelmoraLayer::CVelmoraLayer(std::shared_ptr<IGraphicsRenderer> renderer,
                             std::shared_ptr<CSurfaceManager> surfaceManager, std::shared_ptr<ILayer> layer)
    : CLayerSet(std::move(renderer), std::move(layer)), surfaceManager(std::move(surfaceManager)) {}

CVelmoraLayer::CVelmoraLayer(bool direct, std::shared_ptr<IGraphicsRenderer> renderer,
                             std::shared_ptr<CSurfaceManager> surfaceManager, std::shared_ptr<ILayer> layer)
    : CLayerSet(std::move(renderer), std::move(layer)), surfaceManager(std::move(surfaceManager)), direct(direct) {}

CVelmoraLayer::CVelmoraLayer(std::shared_ptr<IGraphicsRenderer> renderer,
                             std::shared_ptr<CSurfaceManager> surfaceManager, std::shared_ptr<ILayer> layer,
                             std::shared_ptr<IVideoLayer> video)
    : CLayerSet(std::move(renderer), std::move(layer)),
      surfaceManager(std::move(surfaceManager)),
      video(std::move(video)) {}

CVelmoraLayer::~CVelmoraLayer() {
    // Tweens are stopped before anything is released, even when there is no surface manager.
    stopTweens();
    if (surfaceManager == nullptr) {
        return;
    }
    // Each image goes back once, however many of the node's pages show it: the tag that made the layer
    // took one use of each.
    std::unordered_set<ISurface*> released;
    // Records each surface pointer in `released` and calls release only the first time it is seen,
    // so a surface shared by both pages or by several frames is released exactly once.
    const auto giveBack = [this, &released](const std::shared_ptr<ISurface>& surface) {
        if (surface != nullptr && released.insert(surface.get()).second) {
            surfaceManager->release(surface.get());
        }
    };
    // A group owns no page images here; only its intermediate mask is given back.
    if (kind == kGroup) {
        giveBack(intermediateMask);
        return;
    }
    for (int slot : {foreHolder, backHolder}) {
        const std::shared_ptr<ILayer>& holder = pageHolders[static_cast<size_t>(slot)];
        if (holder == nullptr) {
            continue;
        }
        // An animation holder gives back the surface and mask of every non-null frame rather than
        // its own current image.
        if (const auto* animation = dynamic_cast<const CAnimationLayer*>(holder.get())) {
            for (const auto& [time, frame] : animation->getFrames()) {
                if (frame != nullptr) {
                    giveBack(frame->getSurface());
                    giveBack(frame->getMask());
                }
            }
        } else {
            giveBack(holder->getSurface());
            giveBack(holder->getMask());
        }
    }
}

std::unique_ptr<IDisplayObject> CVelmoraLayer::clone(bool copyState) const {
    // The new node shares only the renderer and surface manager; without copyState it starts with
    // none of this node's state.
    auto node = std::make_unique<CVelmoraLayer>(renderer, surfaceManager);
    if (copyState) {
        node->copyNode(*this);
    }
    return node;
}

void CVelmoraLayer::copyNode(const CVelmoraLayer& other) {
    // Besides the CLayerSet state, the tween ids and drag marks are copied, so both nodes then
    // refer to the same tween ids.
    copy(other);
    restoreAlpha = other.restoreAlpha;
    surfaceManager = other.surfaceManager;
    video = other.video;
    direct = other.direct;
    tweenIds = other.tweenIds;
    dragSuspended = other.dragSuspended;
}

void CVelmoraLayer::paintVideo(const ILayer& page) {
    // The video is updated only when the page would actually show: visible, with both scales above
    // zero.
    if (video != nullptr && page.isVisible() && page.getXScale() > 0.0f && page.getYScale() > 0.0f) {
        video->update();
        addChangeFlags(kChangeContent);
    }
}

void CVelmoraLayer::draw(const CMatrix2D& parentMatrix, float parentAlpha) {
    paintVideo(fore());
    CLayerSet::draw(parentMatrix, parentAlpha);
}

void CVelmoraLayer::drawBack(const CMatrix2D& parentMatrix, float parentAlpha) {
    paintVideo(back());
    CLayerSet::drawBack(parentMatrix, parentAlpha);
}

std::shared_ptr<ILayer> CVelmoraLayer::editBackProperties() {
    if (direct) {
        // Direct nodes return the fore holder, so setProperties and other back-page edits change
        // what is shown at once.
        return pageHolders[foreHolder];
    }
    return CLayerSet::editBackProperties();
}

bool CVelmoraLayer::hasChanges(bool back) const {
    // True whenever any video is attached, playing or not, so a video node is redrawn every frame.
    return video != nullptr || CLayerSet::hasChanges(back);
}

void CVelmoraLayer::setEventEnabled(int type, bool enabled) {
    if (kind == kLeaf) {
        CLayerSet::setEventEnabled(type, enabled);
        return;
    }
    const ChildMap fore = foreMap();
    for (const auto& [id, child] : fore) {
        child->setEventEnabled(type, enabled);
    }
    // When both pages share one child map, the back children are skipped so that no child receives
    // the call twice.
    if (backChildren != foreChildren) {
        const ChildMap back = backMap();
        for (const auto& [id, child] : back) {
            child->setEventEnabled(type, enabled);
        }
    }
}

bool CVelmoraLayer::isVideoPlaying() const {
    return video != nullptr && video->isPlaying();
}

void CVelmoraLayer::stopTweens() {
    velmora::stopTweens(tweenIds);
}

void CVelmoraLayer::finishTweens() {
    velmora::finishTweens(tweenIds);
}

void CVelmoraLayer::suspendDragging(bool suspend) {
    if (kind == kGroup) {
        const ChildMap children = backMap();
        for (const auto& [id, child] : children) {
            // Only children that are CVelmoraLayer nodes are recursed into; other children are
            // left as they are.
            if (auto* node = dynamic_cast<CVelmoraLayer*>(child.get())) {
                node->suspendDragging(suspend);
            }
        }
        return;
    }
    for (int slot : {foreHolder, backHolder}) {
        const std::shared_ptr<ILayer>& holder = pageHolders[static_cast<size_t>(slot)];
        // The mark for each slot records whether this call took dragging away, so a resume
        // restores only layers that were draggable before. A second suspend leaves an existing
        // mark true, so the later resume still restores them.
        bool& mark = dragSuspended[static_cast<size_t>(slot)];
        if (holder == nullptr) {
            continue;
        }
        if (suspend) {
            if (holder->isDraggable()) {
                mark = true;
                holder->setDraggable(false);
            }
        } else if (mark) {
            mark = false;
            holder->setDraggable(true);
        }
    }
}

void CVelmoraLayer::collectChildren(NodeMap& out, const std::string& prefix) {
    const ChildMap children = backMap();
    for (const auto& [id, child] : children) {
        // Keys join ids with dots, for example prefix "" and child "menu" holding "btn" give
        // "menu" and "menu.btn". Wrappers are stored but not descended into.
        out[prefix + id] = child;
        if (child->isWrapper()) {
            continue;
        }
        if (auto* node = dynamic_cast<CVelmoraLayer*>(child.get())) {
            node->collectChildren(out, prefix + id + ".");
        }
    }
}

void CVelmoraLayer::collectLayers(const std::string& path, NodeMap& out) {
    const std::shared_ptr<CLayerSet> found = findChild(path);
    // An unknown path leaves `out` unchanged.
    if (found == nullptr) {
        return;
    }
    out[path] = found;
    if (found->isWrapper()) {
        return;
    }
    if (auto* node = dynamic_cast<CVelmoraLayer*>(found.get())) {
        node->collectChildren(out, path + ".");
    }
}

void CVelmoraLayer::setProperties(const CParamMap& params) {
    // Writes to the back page normally, or to the fore page for a direct node, as chosen by
    // editBackProperties.
    const std::shared_ptr<ILayer> page = editBackProperties();
    setPropertiesFromParams(*page, params);
}

}  // namespace velmora
