/*
 * Keeps a tree of layers with a shown fore page and a pending back page: each node has two slots
 * of property holders and two slots of child maps, picked by fore and back indices that share a
 * slot until the back page is edited, when editBackProperties or makeBackMapPrivate copy the fore
 * slot into the other one. flip then makes the back page the shown one and empties the old slot. A
 * group node's holder is a CPropertyHolder that hands the update, draw, bounds and outline passes
 * to its owner's children; a leaf node's holder is the wrapped layer itself. Paths name children
 * by dot-separated segments, and setChild keeps the tree within the depth and layer limits,
 * creates missing groups on the back page and marks intermediate renderings on the way as stale.
 */
#include "graphics/layer/CLayerSet.h"

#include "foundation/StringUtils.h"
#include "foundation/TextEncoding.h"
#include "graphics/layer/LayerCount.h"

namespace velmora {

// ---- CPropertyHolder ----

CLayerSet::CPropertyHolder::CPropertyHolder(std::shared_ptr<IGraphicsRenderer> renderer, CLayerSet* owner)
    : CLayer(std::move(renderer)), owner(owner) {}

// The copy keeps the same owner, so its passes still reach that owner's children.
std::unique_ptr<IDisplayObject> CLayerSet::CPropertyHolder::clone(bool copyState) const {
    auto holder = std::make_unique<CPropertyHolder>(renderer, owner);
    if (copyState) {
        holder->copy(*this);
    }
    return holder;
}

// The holder's own surface is never drawn; the change flags are not passed on, only the world
// matrix and alpha.
void CLayerSet::CPropertyHolder::onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned) {
    owner->updateChildren(world, combinedAlpha);
}

void CLayerSet::CPropertyHolder::onDraw(const CMatrix2D& world, float combinedAlpha, unsigned) {
    owner->drawChildren(world, combinedAlpha);
}

// The children are measured under the holder's local transform composed onto matrix, unless the
// caller has applied it already.
void CLayerSet::CPropertyHolder::addBounds(TRect<float>& bounds, const CMatrix2D& matrix,
                                           bool localApplied) const {
    CMatrix2D m = matrix;
    if (!localApplied) {
        applyLocalTransform(m);
    }
    owner->addChildrenBounds(bounds, m);
}

void CLayerSet::CPropertyHolder::addOutline(std::vector<SPolygon>& outlines, const CMatrix2D& matrix,
                                            bool localApplied) const {
    CMatrix2D m = matrix;
    if (!localApplied) {
        applyLocalTransform(m);
    }
    owner->addChildrenOutline(outlines, m);
}

// ---- Construction ----

CLayerSet::CLayerSet(std::shared_ptr<IGraphicsRenderer> renderer)
    : renderer(std::move(renderer)), kind(kGroup), textEncoding(g_textEncoding) {
    // Slot 0 holds the group's holder, which keeps a plain pointer back to this node.
    pageHolders[0] = std::make_shared<CPropertyHolder>(this->renderer, this);
}

CLayerSet::CLayerSet(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<ILayer> layer)
    : renderer(std::move(renderer)), kind(kLeaf), textEncoding(g_textEncoding) {
    // A leaf's holder is the given layer itself, so every setter below reaches that layer
    // directly.
    pageHolders[0] = std::move(layer);
}

CLayerSet::~CLayerSet() = default;

// Always builds a group node; copy then overwrites kind, so without copyState even a leaf's clone
// is an empty group.
std::unique_ptr<IDisplayObject> CLayerSet::clone(bool copyState) const {
    auto node = std::make_unique<CLayerSet>(renderer);
    if (copyState) {
        node->copy(*this);
    }
    return node;
}

// Holders, children and intermediates are shared pointers, so the copy shares them until one side
// edits a page; childMapsChanged follows every write to childMaps in this file.
void CLayerSet::copy(const CLayerSet& other) {
    renderer = other.renderer;
    kind = other.kind;
    pageHolders = other.pageHolders;
    childMaps = other.childMaps;
    childMapsChanged();
    foreHolder = other.foreHolder;
    backHolder = other.backHolder;
    foreChildren = other.foreChildren;
    backChildren = other.backChildren;
    foreIntermediate = other.foreIntermediate;
    backIntermediate = other.backIntermediate;
    intermediateType = other.intermediateType;
    intermediateMask = other.intermediateMask;
    textEncoding = other.textEncoding;
    intermediateDirty = other.intermediateDirty;
    drawingBack = other.drawingBack;
}

// Used by setChild for each missing path segment: a new empty group on this node's renderer.
std::shared_ptr<CLayerSet> CLayerSet::makeGroup() const {
    return cloneAs<CLayerSet>(*this, false);
}

// ---- Display state, written to both pages ----

void CLayerSet::setLeft(float value) {
    forHolders([value](ILayer& holder) { holder.setLeft(value); });
}

void CLayerSet::setTop(float value) {
    forHolders([value](ILayer& holder) { holder.setTop(value); });
}

void CLayerSet::setAlpha(float value) {
    forHolders([value](ILayer& holder) { holder.setAlpha(value); });
}

void CLayerSet::setAnchorX(float value) {
    forHolders([value](ILayer& holder) { holder.setAnchorX(value); });
}

void CLayerSet::setAnchorY(float value) {
    forHolders([value](ILayer& holder) { holder.setAnchorY(value); });
}

void CLayerSet::setXScale(float value) {
    forHolders([value](ILayer& holder) { holder.setXScale(value); });
}

void CLayerSet::setYScale(float value) {
    forHolders([value](ILayer& holder) { holder.setYScale(value); });
}

void CLayerSet::setRotate(float value) {
    forHolders([value](ILayer& holder) { holder.setRotate(value); });
}

void CLayerSet::setReverseX(bool value) {
    forHolders([value](ILayer& holder) { holder.setReverseX(value); });
}

void CLayerSet::setReverseY(bool value) {
    forHolders([value](ILayer& holder) { holder.setReverseY(value); });
}

void CLayerSet::setVisible(bool value) {
    forHolders([value](ILayer& holder) { holder.setVisible(value); });
}

void CLayerSet::addChangeFlags(unsigned flags) {
    forHolders([flags](ILayer& holder) { holder.addChangeFlags(flags); });
}

void CLayerSet::clearChangeFlags() {
    // Snapshots: nothing here calls out, but the children are shared with other pages and nodes.
    forHolders([](ILayer& holder) { holder.clearChangeFlags(); });
    // Leaves have no children of their own to clear.
    if (kind == kGroup) {
        const std::shared_ptr<const ChildList> fore = childList(false);
        for (const std::shared_ptr<CLayerSet>& child : *fore) {
            child->clearChangeFlags();
        }
        // When both indices share one map the fore pass has covered it already.
        if (backChildren != foreChildren) {
            const std::shared_ptr<const ChildList> back = childList(true);
            for (const std::shared_ptr<CLayerSet>& child : *back) {
                child->clearChangeFlags();
            }
        }
    }
    if (foreIntermediate != nullptr) {
        foreIntermediate->clearChangeFlags();
    }
    // Creation gives both pages the same intermediate layer, which is cleared once.
    if (backIntermediate != nullptr && backIntermediate != foreIntermediate) {
        backIntermediate->clearChangeFlags();
    }
}

// ---- Layer state ----

std::shared_ptr<ISurface> CLayerSet::getSurface() const {
    // A group with intermediate rendering reports the surface it renders into; otherwise the fore
    // holder's own surface.
    if (kind == kGroup && foreIntermediate != nullptr) {
        return foreIntermediate->getSurface();
    }
    return fore().getSurface();
}

std::shared_ptr<ISurface> CLayerSet::getMask() const {
    // A group keeps its mask on the node for the intermediate rendering, not on the holders.
    return kind == kGroup ? intermediateMask : fore().getMask();
}

void CLayerSet::setSurface(std::shared_ptr<ISurface> surface) {
    forHolders([&surface](ILayer& holder) { holder.setSurface(surface); });
}

void CLayerSet::setMask(std::shared_ptr<ISurface> mask) {
    // This bypasses the size and type checks of CLayer::setMask and flags a content change on both
    // pages.
    if (kind == kGroup) {
        intermediateMask = std::move(mask);
        addChangeFlags(kChangeContent);
        return;
    }
    forHolders([&mask](ILayer& holder) { holder.setMask(mask); });
}

void CLayerSet::setClipRect(const TRect<float>& rect) {
    forHolders([&rect](ILayer& holder) { holder.setClipRect(rect); });
}

void CLayerSet::setLayerMode(int mode) {
    forHolders([mode](ILayer& holder) { holder.setLayerMode(mode); });
}

void CLayerSet::setTransparentColor(uint32_t color) {
    forHolders([color](ILayer& holder) { holder.setTransparentColor(color); });
}

void CLayerSet::setNegative(bool on) {
    forHolders([on](ILayer& holder) { holder.setNegative(on); });
}

void CLayerSet::setGrayscale(bool on) {
    forHolders([on](ILayer& holder) { holder.setGrayscale(on); });
}

void CLayerSet::setColorMultiply(uint32_t color) {
    forHolders([color](ILayer& holder) { holder.setColorMultiply(color); });
}

void CLayerSet::setShader(const std::string& name) {
    forHolders([&name](ILayer& holder) { holder.setShader(name); });
}

void CLayerSet::setShaderConstants(const ShaderConstants& constants) {
    forHolders([&constants](ILayer& holder) { holder.setShaderConstants(constants); });
}

void CLayerSet::setShaderTextures(const ShaderTextures& textures) {
    forHolders([&textures](ILayer& holder) { holder.setShaderTextures(textures); });
}

void CLayerSet::setMaskTransition(int vague, int step) {
    forHolders([vague, step](ILayer& holder) { holder.setMaskTransition(vague, step); });
}

void CLayerSet::setClickableThreshold(int threshold) {
    forHolders([threshold](ILayer& holder) { holder.setClickableThreshold(threshold); });
}

void CLayerSet::setDraggable(bool on) {
    forHolders([on](ILayer& holder) { holder.setDraggable(on); });
}

void CLayerSet::setDragArea(const TRect<float>& area) {
    forHolders([&area](ILayer& holder) { holder.setDragArea(area); });
}

void CLayerSet::setEventHandler(int type, EventHandler handler) {
    forHolders([type, &handler](ILayer& holder) { holder.setEventHandler(type, handler); });
}

void CLayerSet::setEventEnabled(int type, bool enabled) {
    forHolders([type, enabled](ILayer& holder) { holder.setEventEnabled(type, enabled); });
}

void CLayerSet::beginDrag() {
    forHolders([](ILayer& holder) { holder.beginDrag(); });
}

// ---- Pages and paths ----

bool CLayerSet::isWrapper() const {
    // Only a node built around a given layer counts; a path can never continue below it.
    return kind == kLeaf;
}

std::shared_ptr<ILayer> CLayerSet::getBackProperties() const {
    return pageHolders[backHolder];
}

std::shared_ptr<ILayer> CLayerSet::editBackProperties() {
    // Copy on write: the first call after a flip clones the fore holder with its state into the
    // other slot, e.g. fore 0 and back 0 become fore 0 and back 1; later calls return that same
    // clone.
    if (foreHolder == backHolder) {
        backHolder = 1 - foreHolder;
        pageHolders[backHolder] = cloneAs<ILayer>(*pageHolders[foreHolder], true);
    }
    return pageHolders[backHolder];
}

const CLayerSet::ChildMap& CLayerSet::getForeChildren() const {
    return foreMap();
}

const CLayerSet::ChildMap& CLayerSet::getBackChildren() const {
    return backMap();
}

int CLayerSet::getTextEncoding() const {
    return textEncoding;
}

void CLayerSet::setTextEncoding(int encoding) {
    textEncoding = encoding;
}

void CLayerSet::makeBackMapPrivate() {
    // The copied map holds the same child pointers, so the children themselves stay shared until
    // setChild reaches into them.
    if (foreChildren == backChildren) {
        backChildren = 1 - foreChildren;
        childMaps[backChildren] = childMaps[foreChildren];
        childMapsChanged();
    }
}

// Builds, in key order, a vector of one slot's children the first time it is asked for and caches
// it; callers hold the returned pointer, so their loop runs over a list that stays alive while
// they iterate.
std::shared_ptr<const CLayerSet::ChildList> CLayerSet::childList(bool back) const {
    const int index = back ? backChildren : foreChildren;
    std::shared_ptr<const ChildList>& list = childLists[static_cast<size_t>(index)];
    if (list == nullptr) {
        auto made = std::make_shared<ChildList>();
        const ChildMap& map = childMaps[static_cast<size_t>(index)];
        made->reserve(map.size());
        for (const auto& [id, child] : map) {
            made->push_back(child);
        }
        list = std::move(made);
    }
    return list;
}

std::shared_ptr<CLayerSet> CLayerSet::findChild(const std::string& path, bool onBack) const {
    // A walk down the tree, one segment at a time, so that a long path costs its length and no stack.
    std::string segment;
    const char* rest = path.c_str();
    const CLayerSet* node = this;
    for (;;) {
        rest = findDelimiter(rest, '.', &segment, node->textEncoding);
        const ChildMap& map = onBack ? node->backMap() : node->foreMap();
        auto found = map.find(segment);
        if (found == map.end()) {
            return nullptr;
        }
        // rest now points at the dot after the segment or at the end: "a.b" finds a here, then b
        // in a's map.
        if (*rest == '\0') {
            return found->second;
        }
        // A path that goes on past a leaf names nothing.
        if (found->second->isWrapper()) {
            return nullptr;
        }
        node = found->second.get();
        ++rest;
    }
}

size_t CLayerSet::pathDepth(const std::string& path) const {
    // Counts segments, one more than the dots: "a.b.c" gives 3 and an empty path gives 1.
    size_t depth = 1;
    for (const char* p = findDelimiter(path.c_str(), '.', nullptr, textEncoding); *p != '\0';
         p = findDelimiter(p + 1, '.', nullptr, textEncoding)) {
        ++depth;
    }
    return depth;
}

size_t CLayerSet::height(size_t limit) const {
    // Breadth first over both pages, one level at a time; the count stops past the limit.
    size_t levels = 1;
    std::vector<const CLayerSet*> level{this};
    // A leaf or a childless group has height 1, and the result never goes past limit + 1, which is
    // enough for the caller to see the limit crossed.
    while (levels <= limit) {
        std::vector<const CLayerSet*> next;
        for (const CLayerSet* node : level) {
            if (node->kind == kLeaf) {
                continue;
            }
            for (const ChildMap& map : node->childMaps) {
                for (const auto& [id, child] : map) {
                    next.push_back(child.get());
                }
            }
        }
        if (next.empty()) {
            return levels;
        }
        ++levels;
        level = std::move(next);
    }
    return levels;
}

bool CLayerSet::exceedsDepthLimit(const std::string& path, const CLayerSet* child) const {
    const size_t depth = pathDepth(path);
    if (depth > kMaxLayerDepth) {
        return true;
    }
    // The child's root sits at the path's depth, so its deepest level lies depth - 1 + height
    // below this node: path "a.b" with a child of height 3 reaches level 4.
    return child != nullptr && depth - 1 + child->height(kMaxLayerDepth) > kMaxLayerDepth;
}

CLayerSet::SPathStop CLayerSet::walkBackPath(const std::string& path) const {
    std::string segment;
    const char* rest = path.c_str();
    const CLayerSet* node = this;
    // Reads only the back maps; the last segment is never looked up, and at points at the
    // delimiter after the segment where the walk stopped.
    for (;;) {
        rest = findDelimiter(rest, '.', &segment, node->textEncoding);
        if (*rest == '\0') {
            return {SPathStop::kLast, rest};
        }
        auto found = node->backMap().find(segment);
        if (found == node->backMap().end()) {
            return {SPathStop::kMissing, rest};
        }
        if (found->second->isWrapper()) {
            return {SPathStop::kLeaf, rest};
        }
        node = found->second.get();
        ++rest;
    }
}

size_t CLayerSet::missingGroups(const std::string& path) const {
    const SPathStop stop = walkBackPath(path);
    // The missing group and one for every segment after it but the last.
    return stop.where == SPathStop::kMissing ? pathDepth(stop.at + 1) : 0;
}

std::string CLayerSet::leafOnPath(const std::string& path) const {
    const SPathStop stop = walkBackPath(path);
    // The path up to and including the leaf: "a.b.c" with b a leaf gives "a.b"; any other stop
    // gives an empty string.
    return stop.where == SPathStop::kLeaf ? path.substr(0, static_cast<size_t>(stop.at - path.c_str()))
                                          : std::string();
}

bool CLayerSet::setChild(const std::string& path, std::shared_ptr<CLayerSet> child) {
    // The tree never grows deeper than its limit, so that the passes, which recurse once per level, stay
    // within the stack whatever a script or a save names; nor past the layers the process may hold.
    if (child != nullptr && (exceedsDepthLimit(path, child.get()) || refuseLayers(missingGroups(path)))) {
        return true;
    }
    // The nodes passed on the way: each of them had its subtree changed.
    std::vector<CLayerSet*> changed;
    std::string segment;
    const char* rest = path.c_str();
    CLayerSet* node = this;
    // Holds the nodes walked through while the walk is below them.
    std::shared_ptr<CLayerSet> holder;
    for (;;) {
        rest = findDelimiter(rest, '.', &segment, node->textEncoding);
        if (*rest == '\0') {
            // The fore page keeps its own map until flip, since the write goes to a private back
            // map.
            node->makeBackMapPrivate();
            if (child != nullptr) {
                node->backMap()[segment] = std::move(child);
            } else {
                node->backMap().erase(segment);
            }
            node->childMapsChanged();
            changed.push_back(node);
            break;
        }
        auto found = node->backMap().find(segment);
        std::shared_ptr<CLayerSet> next;
        if (found != node->backMap().end()) {
            if (found->second->isWrapper()) {
                // A leaf holds no children: what was to go below it goes nowhere.
                if (child != nullptr) {
                    return true;
                }
                // Removing below a leaf has nothing to remove.
                break;
            }
            // This node's maps stay as they are: the change is the child's.
            next = found->second;
        } else {
            if (child == nullptr) {
                // A missing group holds nothing to remove, so nothing is created.
                break;
            }
            node->makeBackMapPrivate();
            next = node->makeGroup();
            // No group could be made, so the walk ends without adding the child.
            if (next == nullptr) {
                break;
            }
            node->backMap()[segment] = next;
            node->childMapsChanged();
        }
        changed.push_back(node);
        holder = std::move(next);
        node = holder.get();
        ++rest;
    }
    // Every node passed, the last included, gets bit 2 of intermediateDirty when it renders into
    // an intermediate layer.
    for (CLayerSet* set : changed) {
        if (set->foreIntermediate != nullptr) {
            set->intermediateDirty |= 2;
        }
    }
    return false;
}

void CLayerSet::flip() {
    // A snapshot: the children are shared with the fore map, which is cleared below.
    const ChildMap children = backMap();
    // Children flip before this node, so the whole back tree becomes fore in one call; setChild's
    // depth limit bounds the recursion.
    for (const auto& [id, child] : children) {
        child->flip();
    }
    // The old fore holder is freed only when it was a separate slot; afterwards both indices match
    // again, so the next back edit copies afresh.
    if (foreHolder != backHolder) {
        pageHolders[foreHolder].reset();
    }
    if (foreChildren != backChildren) {
        childMaps[foreChildren].clear();
        childMapsChanged();
    }
    foreHolder = backHolder;
    foreChildren = backChildren;
    foreIntermediate = backIntermediate;
    // Any dirty state left over becomes 1 once the page has flipped.
    if (intermediateDirty != 0) {
        intermediateDirty = 1;
    }
}

bool CLayerSet::hasChanges(bool back) const {
    if (kind == kLeaf) {
        return false;
    }
    const std::shared_ptr<const ChildList> children = childList(back);
    for (const std::shared_ptr<CLayerSet>& child : *children) {
        // On the back page each child's back holder is asked, so edits not yet flipped count.
        const unsigned flags = back ? child->getBackProperties()->getChangeFlags() : child->getChangeFlags();
        if (flags != 0 || child->hasChanges(back)) {
            return true;
        }
    }
    return false;
}

void CLayerSet::setIntermediateRender(bool on) {
    if (kind == kLeaf) {
        return;
    }
    // Creation shares one layer between both pages; a leaf, or a node already in the asked-for
    // state, does nothing.
    if (on) {
        if (foreIntermediate == nullptr) {
            foreIntermediate = renderer->createLayer();
            backIntermediate = foreIntermediate;
            addChangeFlags(kChangeContent);
        }
    } else if (foreIntermediate != nullptr) {
        foreIntermediate.reset();
        backIntermediate.reset();
        addChangeFlags(kChangeContent);
    }
}

void CLayerSet::setIntermediateType(int type) {
    // An unchanged type does nothing; without an intermediate layer only the type is stored.
    if (type == intermediateType) {
        return;
    }
    intermediateType = type;
    if (foreIntermediate != nullptr) {
        // An empty surface: the next rendering makes one of the new type.
        foreIntermediate->setSurface(renderer->createSurface());
        if (backIntermediate != nullptr && backIntermediate != foreIntermediate) {
            backIntermediate->setSurface(renderer->createSurface());
        }
        addChangeFlags(kChangeContent);
    }
}

}  // namespace velmora
