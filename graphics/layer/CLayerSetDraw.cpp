// The passes of a layer set: the fore page (or, for the stage's transition, the back page), the
// children in id order (drawn ascending, updated topmost first), and the offscreen image of a group with
// intermediate rendering.
#include <cmath>
#include <vector>

#include "graphics/layer/CLayerSet.h"

namespace velmora {

namespace {

// Sets drawingBack for the time of one call and restores what it was.
class CBackPass {
public:
    CBackPass(bool& flag, bool value) : flag(flag), saved(flag) { flag = value; }
    ~CBackPass() { flag = saved; }
    CBackPass(const CBackPass&) = delete;
    CBackPass& operator=(const CBackPass&) = delete;

private:
    bool& flag;
    bool saved;
};

// The renderer's target and pending clear, put back when the offscreen rendering ends.
class CTargetScope {
public:
    explicit CTargetScope(IGraphicsRenderer& renderer)
        : renderer(renderer), target(renderer.getRenderTarget()), clearPending(renderer.isClearPending()) {}
    ~CTargetScope() {
        renderer.setRenderTarget(target);
        renderer.setClearPending(clearPending);
    }
    CTargetScope(const CTargetScope&) = delete;
    CTargetScope& operator=(const CTargetScope&) = delete;

private:
    IGraphicsRenderer& renderer;
    ISurface* target;
    bool clearPending;
};

bool sameTextures(const ILayer::ShaderTextures& a, const ILayer::ShaderTextures& b) {
    return a == b;
}

}  // namespace

void CLayerSet::update(const CMatrix2D& parentMatrix, float parentAlpha) {
    // Held here: an event handler run by the pass may flip or replace this node's pages.
    const std::shared_ptr<ILayer> holder = pageHolders[foreHolder];
    holder->update(parentMatrix, parentAlpha);
}

void CLayerSet::draw(const CMatrix2D& parentMatrix, float parentAlpha) {
    // Drawing runs no handlers: the pages stay as they are, and no hold is taken for the pass.
    pageHolders[foreHolder]->draw(parentMatrix, parentAlpha);
}

void CLayerSet::updateBack(const CMatrix2D& parentMatrix, float parentAlpha) {
    CBackPass pass(drawingBack, true);
    const std::shared_ptr<ILayer> holder = pageHolders[backHolder];
    holder->update(parentMatrix, parentAlpha);
}

void CLayerSet::drawBack(const CMatrix2D& parentMatrix, float parentAlpha) {
    CBackPass pass(drawingBack, true);
    pageHolders[backHolder]->draw(parentMatrix, parentAlpha);
}

void CLayerSet::addBounds(TRect<float>& bounds, const CMatrix2D& matrix, bool localApplied) const {
    fore().addBounds(bounds, matrix, localApplied);
}

void CLayerSet::addOutline(std::vector<SPolygon>& outlines, const CMatrix2D& matrix,
                           bool localApplied) const {
    fore().addOutline(outlines, matrix, localApplied);
}

void CLayerSet::addBackBounds(TRect<float>& bounds, const CMatrix2D& matrix, bool localApplied) const {
    CBackPass pass(drawingBack, true);
    back().addBounds(bounds, matrix, localApplied);
}

void CLayerSet::addBackOutline(std::vector<SPolygon>& outlines, const CMatrix2D& matrix,
                               bool localApplied) const {
    CBackPass pass(drawingBack, true);
    back().addOutline(outlines, matrix, localApplied);
}

void CLayerSet::addChildrenBounds(TRect<float>& bounds, const CMatrix2D& matrix) const {
    const std::shared_ptr<const ChildList> children = childList(drawingBack);
    for (const std::shared_ptr<CLayerSet>& child : *children) {
        if (drawingBack) {
            child->addBackBounds(bounds, matrix, false);
        } else {
            child->addBounds(bounds, matrix, false);
        }
    }
}

void CLayerSet::addChildrenOutline(std::vector<SPolygon>& outlines, const CMatrix2D& matrix) const {
    const std::shared_ptr<const ChildList> children = childList(drawingBack);
    for (const std::shared_ptr<CLayerSet>& child : *children) {
        if (drawingBack) {
            child->addBackOutline(outlines, matrix, false);
        } else {
            child->addOutline(outlines, matrix, false);
        }
    }
}

void CLayerSet::updateChildren(const CMatrix2D& matrix, float alpha) {
    const bool backPass = drawingBack;
    if (foreIntermediate != nullptr) {
        const unsigned bit = backPass ? 2u : 1u;
        if ((intermediateDirty & bit) == 0 && hasChanges(backPass)) {
            intermediateDirty |= bit;
        }
        const std::shared_ptr<ILayer> layer = backPass ? backIntermediate : foreIntermediate;
        if (layer != nullptr) {
            layer->update(matrix, alpha);
        }
    }
    // The list is held for the walk: a handler run by a child may add, remove or replace children of this
    // node, which leaves this list as it is and keeps the children on it alive until the walk ends. Topmost
    // first, so that the layer drawn on top sees the pointer first.
    const std::shared_ptr<const ChildList> children = childList(backPass);
    for (auto it = children->rbegin(); it != children->rend(); ++it) {
        if (backPass) {
            (*it)->updateBack(matrix, alpha);
        } else {
            (*it)->update(matrix, alpha);
        }
    }
}

void CLayerSet::drawChildrenOf(const ChildList& children, bool backPass, const CMatrix2D& matrix,
                               float alpha) {
    for (const std::shared_ptr<CLayerSet>& child : children) {
        if (backPass) {
            child->drawBack(matrix, alpha);
        } else {
            child->draw(matrix, alpha);
        }
    }
}

void CLayerSet::drawChildren(const CMatrix2D& matrix, float alpha) {
    const bool backPass = drawingBack;
    if (foreIntermediate == nullptr) {
        const std::shared_ptr<const ChildList> children = childList(backPass);
        drawChildrenOf(*children, backPass, matrix, alpha);
        return;
    }
    const std::shared_ptr<ILayer> holder = pageHolders[backPass ? backHolder : foreHolder];
    const unsigned bit = backPass ? 2u : 1u;
    std::shared_ptr<ILayer> layer = backPass ? backIntermediate : foreIntermediate;
    const bool rerender = (intermediateDirty & bit) != 0 ||
                          (holder->getChangeFlags() & kChangeContent) != 0 || layer->getChangeFlags() != 0 ||
                          hasChanges(backPass);
    if (rerender) {
        intermediateDirty &= ~bit;
        if (!backPass && foreChildren == backChildren) {
            intermediateDirty &= ~2u;
        }
        if (backPass && foreIntermediate == backIntermediate) {
            // The back page gets an offscreen image of its own.
            backIntermediate = renderer->createLayer();
            layer = backIntermediate;
        }
        if (!renderIntermediate(backPass, layer, *holder)) {
            return;
        }
    }
    // The group's look applies to the image as a whole.
    layer->setLayerMode(holder->getLayerMode());
    layer->setNegative(holder->isNegative());
    layer->setGrayscale(holder->isGrayscale());
    layer->setColorMultiply(holder->getColorMultiply());
    layer->setShader(holder->getShader());
    layer->setShaderConstants(holder->getShaderConstants());
    const ShaderTextures textures = holder->getShaderTextures();
    if (!sameTextures(textures, layer->getShaderTextures())) {
        layer->setShaderTextures(textures);
    }
    layer->draw(matrix, alpha);
}

bool CLayerSet::renderIntermediate(bool backPass, const std::shared_ptr<ILayer>& layer, ILayer& holder) {
    const TRect<float>& clip = holder.getClipRect();
    const bool clipped = clip.getWidth() > 0.0f && clip.getHeight() > 0.0f;
    float originX = 0.0f, originY = 0.0f;
    int width = 0, height = 0;
    if (intermediateMask != nullptr) {
        width = intermediateMask->getWidth();
        height = intermediateMask->getHeight();
    } else if (clipped) {
        originX = clip.getLeft();
        originY = clip.getTop();
        width = static_cast<int>(std::ceil(clip.getWidth()));
        height = static_cast<int>(std::ceil(clip.getHeight()));
    } else {
        TRect<float> bounds;
        const CMatrix2D identity;
        if (backPass) {
            addBackBounds(bounds, identity, true);
        } else {
            addBounds(bounds, identity, true);
        }
        originX = bounds.getLeft();
        originY = bounds.getTop();
        width = static_cast<int>(std::ceil(bounds.getWidth()));
        height = static_cast<int>(std::ceil(bounds.getHeight()));
    }

    std::shared_ptr<ISurface> surface = layer->getSurface();
    const bool fits =
        surface != nullptr &&
        (intermediateMask != nullptr ? surface->getWidth() == width && surface->getHeight() == height
                                     : surface->getWidth() >= width && surface->getHeight() >= height);
    if (!fits) {
        if (surface == nullptr) {
            surface = renderer->createSurface();
        }
        const auto type = static_cast<ESurfaceType>(intermediateType);
        if (surface->create(width, height, type, kSurfaceRenderTarget) &&
            surface->create(width, height, type, 0)) {
            return false;  // nothing to draw into this frame
        }
        layer->setSurface(surface);
    }

    {
        CTargetScope scope(*renderer);
        renderer->setRenderTarget(surface.get());
        // A surface the renderer cannot draw into (made without the target flag) stays empty, rather than
        // the children landing on the screen.
        if (renderer->getRenderTarget() == surface.get()) {
            renderer->setClearPending(true);
            CMatrix2D matrix;
            matrix.translate(-originX, -originY);
            const std::shared_ptr<const ChildList> children = childList(backPass);
            drawChildrenOf(*children, backPass, matrix, 1.0f);
        }
        if (renderer->getRenderTarget() != surface.get() || renderer->isClearPending()) {
            surface->lock();
            surface->clear();
        }
        surface->lock();
        surface->padEdges();
    }
    // New pixels behind the same surface: a resampled copy of the old ones must not be drawn.
    layer->addChangeFlags(kChangeContent);

    if (clipped) {
        layer->setLeft(0.0f);
        layer->setTop(0.0f);
        layer->setClipRect(
            intermediateMask != nullptr ? clip : TRect<float>(0.0f, 0.0f, clip.getWidth(), clip.getHeight()));
    } else {
        layer->setLeft(originX);
        layer->setTop(originY);
        layer->setClipRect(TRect<float>());
    }
    layer->setMask(intermediateMask);
    return true;
}

}  // namespace velmora
