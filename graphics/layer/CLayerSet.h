#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graphics/IGraphicsRenderer.h"
#include "graphics/layer/CLayer.h"
#include "graphics/layer/ILayer.h"
#include "graphics/layer/LayerIds.h"

namespace velmora {

// A node of the layer tree with a fore page (shown) and a back page (edited by script tags). Each page is
// a property holder (a layer carrying the node's position, alpha, filters, ...) and a map of children by
// id. A group owns its pages and its holder draws the children; a leaf wraps one given layer, which is its
// holder. The pages share one holder and one map until the back page is first edited; a flip makes the
// back page the fore page again, throughout the tree. A group can render its children into an offscreen
// layer first and draw that as one image with the group's filters, mask and shader.
//
// Reading goes to the fore holder; writing to both holders. Files: CLayerSet.cpp (pages, paths, flags),
// CLayerSetDraw.cpp (passes, intermediate rendering, bounds).
class CLayerSet : public ILayer {
public:
    using ChildMap = std::map<std::string, std::shared_ptr<CLayerSet>, SLayerIdLess>;
    // The children of a map in id order, as the passes walk them.
    using ChildList = std::vector<std::shared_ptr<CLayerSet>>;

    // The holder of a group page: a layer whose passes run the owner's children.
    class CPropertyHolder : public CLayer {
    public:
        CPropertyHolder(std::shared_ptr<IGraphicsRenderer> renderer, CLayerSet* owner);

        std::unique_ptr<IDisplayObject> clone(bool copyState) const override;
        void onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;
        void onDraw(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;
        // A group's extent is that of its children.
        void addBounds(TRect<float>& bounds, const CMatrix2D& matrix, bool localApplied) const override;
        void addOutline(std::vector<SPolygon>& outlines, const CMatrix2D& matrix,
                        bool localApplied) const override;
        CLayerSet* getOwner() const { return owner; }

    private:
        CLayerSet* owner;
    };

    // A group.
    explicit CLayerSet(std::shared_ptr<IGraphicsRenderer> renderer);
    // A leaf wrapping layer.
    CLayerSet(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<ILayer> layer);
    CLayerSet(const CLayerSet&) = delete;
    CLayerSet& operator=(const CLayerSet&) = delete;
    ~CLayerSet() override;

    // ---- IDisplayObject ----
    // A new group of the same class on the same renderer (with copyState: sharing this node's pages).
    std::unique_ptr<IDisplayObject> clone(bool copyState) const override;
    // The fore page's passes.
    void update(const CMatrix2D& parentMatrix, float parentAlpha) override;
    void draw(const CMatrix2D& parentMatrix, float parentAlpha) override;
    float getLeft() const override { return fore().getLeft(); }
    float getTop() const override { return fore().getTop(); }
    float getRight() const override { return fore().getRight(); }
    float getBottom() const override { return fore().getBottom(); }
    float getWidth() const override { return fore().getWidth(); }
    float getHeight() const override { return fore().getHeight(); }
    float getAlpha() const override { return fore().getAlpha(); }
    float getAnchorX() const override { return fore().getAnchorX(); }
    float getAnchorY() const override { return fore().getAnchorY(); }
    float getXScale() const override { return fore().getXScale(); }
    float getYScale() const override { return fore().getYScale(); }
    float getRotate() const override { return fore().getRotate(); }
    bool isReverseX() const override { return fore().isReverseX(); }
    bool isReverseY() const override { return fore().isReverseY(); }
    bool isVisible() const override { return fore().isVisible(); }
    unsigned getChangeFlags() const override { return fore().getChangeFlags(); }
    void setLeft(float value) override;
    void setTop(float value) override;
    void setAlpha(float value) override;
    void setAnchorX(float value) override;
    void setAnchorY(float value) override;
    void setXScale(float value) override;
    void setYScale(float value) override;
    void setRotate(float value) override;
    void setReverseX(bool value) override;
    void setReverseY(bool value) override;
    void setVisible(bool value) override;
    void addChangeFlags(unsigned flags) override;
    void addBounds(TRect<float>& bounds, const CMatrix2D& matrix, bool localApplied) const override;
    void addOutline(std::vector<SPolygon>& outlines, const CMatrix2D& matrix,
                    bool localApplied) const override;
    void clearChangeFlags() override;

    // ---- ILayer ----
    // A group shows its offscreen image, when it renders one.
    std::shared_ptr<ISurface> getSurface() const override;
    // A group's mask is that of its offscreen image.
    std::shared_ptr<ISurface> getMask() const override;
    const TRect<float>& getClipRect() const override { return fore().getClipRect(); }
    int getLayerMode() const override { return fore().getLayerMode(); }
    uint32_t getTransparentColor() const override { return fore().getTransparentColor(); }
    bool isNegative() const override { return fore().isNegative(); }
    bool isGrayscale() const override { return fore().isGrayscale(); }
    uint32_t getColorMultiply() const override { return fore().getColorMultiply(); }
    std::string getShader() const override { return fore().getShader(); }
    ShaderConstants getShaderConstants() const override { return fore().getShaderConstants(); }
    ShaderTextures getShaderTextures() const override { return fore().getShaderTextures(); }
    std::pair<int, int> getMaskTransition() const override { return fore().getMaskTransition(); }
    int getClickableThreshold() const override { return fore().getClickableThreshold(); }
    bool isDraggable() const override { return fore().isDraggable(); }
    TRect<float> getDragArea() const override { return fore().getDragArea(); }
    EventHandler getEventHandler(int type) const override { return fore().getEventHandler(type); }
    bool isEventEnabled(int type) const override { return fore().isEventEnabled(type); }
    void setSurface(std::shared_ptr<ISurface> surface) override;
    // A leaf's layer takes it; a group keeps it for its offscreen image.
    void setMask(std::shared_ptr<ISurface> mask) override;
    void setClipRect(const TRect<float>& rect) override;
    void setLayerMode(int mode) override;
    void setTransparentColor(uint32_t color) override;
    void setNegative(bool on) override;
    void setGrayscale(bool on) override;
    void setColorMultiply(uint32_t color) override;
    void setShader(const std::string& name) override;
    void setShaderConstants(const ShaderConstants& constants) override;
    void setShaderTextures(const ShaderTextures& textures) override;
    void setMaskTransition(int vague, int step) override;
    void setClickableThreshold(int threshold) override;
    void setDraggable(bool on) override;
    void setDragArea(const TRect<float>& area) override;
    void setEventHandler(int type, EventHandler handler) override;
    void setEventEnabled(int type, bool enabled) override;
    void beginDrag() override;

    // ---- CLayerSet ----
    // The back page's passes (the stage draws them into its transition layer).
    virtual void updateBack(const CMatrix2D& parentMatrix, float parentAlpha);
    virtual void drawBack(const CMatrix2D& parentMatrix, float parentAlpha);
    // True for a leaf.
    virtual bool isWrapper() const;
    virtual std::shared_ptr<ILayer> getBackProperties() const;
    // The back holder, made the back page's own first (a copy of the fore holder).
    virtual std::shared_ptr<ILayer> editBackProperties();
    // The node at a dotted path below this one, on the back page (or the fore page); empty when there is
    // none or the path runs through a leaf.
    virtual std::shared_ptr<CLayerSet> findChild(const std::string& path, bool onBack = true) const;
    virtual const ChildMap& getForeChildren() const;
    virtual const ChildMap& getBackChildren() const;
    // Whether a child (at any depth) of the page reports changes. False for a leaf.
    virtual bool hasChanges(bool back) const;
    virtual int getTextEncoding() const;
    // Puts child at a dotted path of the back page (empty: removes what is there). Missing nodes on the
    // way are made as fresh groups of this class; a path through a leaf changes nothing (a child put there
    // is refused).
    // A child that would take the tree below this node deeper than kMaxLayerDepth levels, or the layers
    // past kMaxLayers with the groups it needs (the child counts from its making), is refused: nothing
    // changes, and true is returned.
    virtual bool setChild(const std::string& path, std::shared_ptr<CLayerSet> child);
    // The path of the leaf on the back page that a dotted path runs through (a leaf holds no children), or
    // empty when the path runs through none.
    std::string leafOnPath(const std::string& path) const;
    // The number of levels a dotted path descends (1 for a plain id).
    size_t pathDepth(const std::string& path) const;
    // The levels of this node and its subtree on either page (1 for a node without children), counted up
    // to limit + 1 at most.
    size_t height(size_t limit) const;
    // Whether child put at path (empty: a new leaf) would take the tree below this node deeper than
    // kMaxLayerDepth.
    bool exceedsDepthLimit(const std::string& path, const CLayerSet* child) const;
    // The groups that setChild would make on the way to path.
    size_t missingGroups(const std::string& path) const;
    virtual void setIntermediateRender(bool on);
    // The surface type of the offscreen images (ARGB by default).
    virtual void setIntermediateType(int type);
    // The encoding used to split paths.
    virtual void setTextEncoding(int encoding);
    virtual void addBackBounds(TRect<float>& bounds, const CMatrix2D& matrix, bool localApplied) const;
    virtual void addBackOutline(std::vector<SPolygon>& outlines, const CMatrix2D& matrix,
                                bool localApplied) const;
    // The back pages become the fore pages, here and in every child.
    virtual void flip();
    // The children's passes, run by a group's holder.
    virtual void updateChildren(const CMatrix2D& matrix, float alpha);
    virtual void drawChildren(const CMatrix2D& matrix, float alpha);
    virtual void addChildrenBounds(TRect<float>& bounds, const CMatrix2D& matrix) const;
    virtual void addChildrenOutline(std::vector<SPolygon>& outlines, const CMatrix2D& matrix) const;

    // Takes over another node's pages (holders, children and offscreen layers shared).
    void copy(const CLayerSet& other);
    const std::shared_ptr<ILayer>& getForeProperties() const { return pageHolders[foreHolder]; }
    const std::shared_ptr<IGraphicsRenderer>& getRenderer() const { return renderer; }
    const std::shared_ptr<ILayer>& getForeIntermediate() const { return foreIntermediate; }
    const std::shared_ptr<ILayer>& getBackIntermediate() const { return backIntermediate; }
    int getIntermediateType() const { return intermediateType; }
    bool isDrawingBack() const { return drawingBack; }

    // Which kind of node: own pages, or one wrapped layer.
    enum EKind : int { kGroup = 0, kLeaf = 1 };

protected:
    ILayer& fore() const { return *pageHolders[foreHolder]; }
    ILayer& back() const { return *pageHolders[backHolder]; }
    ChildMap& foreMap() { return childMaps[foreChildren]; }
    ChildMap& backMap() { return childMaps[backChildren]; }
    const ChildMap& foreMap() const { return childMaps[foreChildren]; }
    const ChildMap& backMap() const { return childMaps[backChildren]; }
    // Calls f on the fore holder and, when the pages have their own, on the back holder.
    template <typename F>
    void forHolders(F f) {
        f(*pageHolders[foreHolder]);
        if (backHolder != foreHolder) {
            f(*pageHolders[backHolder]);
        }
    }
    // Gives the back page a map of its own (a copy of the fore map, children shared).
    void makeBackMapPrivate();
    // The children of the fore or back map as a list, made again only after the map changed. A pass holds
    // the list it walks: a handler that changes the map meanwhile gets a new one, and the children of the
    // old one live until the pass is done with them.
    std::shared_ptr<const ChildList> childList(bool back) const;
    // After any change of a child map.
    void childMapsChanged() { childLists = {}; }
    // A fresh group of this node's class, for a path segment that does not exist yet.
    std::shared_ptr<CLayerSet> makeGroup() const;
    // Where a walk along a dotted path through the back page's groups stops short of its last segment: at
    // that last segment, at the first segment that does not exist, or at a leaf. at is the end of the
    // segment it stopped on (its '.', or the end of the text).
    struct SPathStop {
        enum EWhere { kLast, kMissing, kLeaf } where;
        const char* at;
    };
    SPathStop walkBackPath(const std::string& path) const;
    // The re-rendering of a group's offscreen image. False when no surface could be had.
    bool renderIntermediate(bool backPass, const std::shared_ptr<ILayer>& layer, ILayer& holder);
    void drawChildrenOf(const ChildList& children, bool backPass, const CMatrix2D& matrix, float alpha);

    std::shared_ptr<IGraphicsRenderer> renderer;
    int kind;
    std::array<std::shared_ptr<ILayer>, 2> pageHolders;
    std::array<ChildMap, 2> childMaps;
    // The lists of childMaps' maps by index; null when not made since the map last changed.
    mutable std::array<std::shared_ptr<const ChildList>, 2> childLists;
    int foreHolder = 0;
    int backHolder = 0;
    int foreChildren = 0;
    int backChildren = 0;
    std::shared_ptr<ILayer> foreIntermediate;
    std::shared_ptr<ILayer> backIntermediate;
    int intermediateType = kSurfaceArgb;
    std::shared_ptr<ISurface> intermediateMask;
    int textEncoding;
    // 1: the fore offscreen image must be rendered again; 2: the back one.
    unsigned intermediateDirty = 0;
    // Set while the back page is updated, drawn or measured.
    mutable bool drawingBack = false;
};

// The node an object is, when it is one: the clone of a node comes back as its display object.
template <typename T>
std::shared_ptr<T> cloneAs(const IDisplayObject& object, bool copyState) {
    std::unique_ptr<IDisplayObject> copy = object.clone(copyState);
    T* typed = dynamic_cast<T*>(copy.get());
    if (typed == nullptr) {
        return nullptr;
    }
    copy.release();
    return std::shared_ptr<T>(typed);
}

}  // namespace velmora
