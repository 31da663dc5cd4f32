#pragma once

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "graphics/layer/CLayerSet.h"
#include "graphics/layer/LayerCount.h"
#include "graphics/tween/TweenRegistry.h"
#include "script/CParamMap.h"

namespace velmora {

class CSurfaceManager;
class CVariables;
class IVideoLayer;

// The node of every layer that scripts name: the stage's root, the groups made for dotted paths, image,
// animation and movie layers, message layers and the backlog layer. Besides the tree and its pages it
// gives the images its pages show back to the image cache when it goes, may host a movie that paints its
// layer, can be edited directly (message layers change their fore page at once), keeps the ids of the
// tweens that run on it, suspends dragging in a subtree, and carries out what the layer tags ask: setting
// and reporting properties, colour filters and pixel edits, collecting a subtree by path.
//
// Files: CVelmoraLayer.cpp (node), CVelmoraLayerProperties.cpp (tag parameters and script variables),
// CVelmoraLayerPixels.cpp (colour filters and pixel edits).
class CVelmoraLayer : public CLayerSet {
public:
    using NodeMap = std::map<std::string, std::shared_ptr<CLayerSet>>;

    // A group.
    CVelmoraLayer(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CSurfaceManager> surfaceManager);
    // A leaf wrapping layer.
    CVelmoraLayer(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CSurfaceManager> surfaceManager,
                  std::shared_ptr<ILayer> layer);
    // A leaf whose edits go to its fore page at once (message layers, the backlog).
    CVelmoraLayer(bool direct, std::shared_ptr<IGraphicsRenderer> renderer,
                  std::shared_ptr<CSurfaceManager> surfaceManager, std::shared_ptr<ILayer> layer);
    // A leaf whose layer a movie paints.
    CVelmoraLayer(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CSurfaceManager> surfaceManager,
                  std::shared_ptr<ILayer> layer, std::shared_ptr<IVideoLayer> video);
    // Stops the node's tweens and gives its images back to the image cache.
    ~CVelmoraLayer() override;

    // ---- CLayerSet ----
    std::unique_ptr<IDisplayObject> clone(bool copyState) const override;
    // A movie paints its next frame first.
    void draw(const CMatrix2D& parentMatrix, float parentAlpha) override;
    void drawBack(const CMatrix2D& parentMatrix, float parentAlpha) override;
    // A direct layer edits its fore page.
    std::shared_ptr<ILayer> editBackProperties() override;
    // Always true while a movie plays into the node.
    bool hasChanges(bool back) const override;
    // A group passes it to every child.
    void setEventEnabled(int type, bool enabled) override;

    // ---- CVelmoraLayer ----
    // map[path] := the node at path and, unless it is a leaf, every node below it under its full path.
    virtual void collectLayers(const std::string& path, NodeMap& out);
    // map[prefix + id] := every child of the back page, recursively through groups.
    virtual void collectChildren(NodeMap& out, const std::string& prefix = std::string());
    virtual std::shared_ptr<IVideoLayer> getVideo() const { return video; }
    // The tag parameters onto the back page.
    virtual void setProperties(const CParamMap& params);
    virtual void addTweenId(int id) { keepTweenId(tweenIds, id); }
    // stop() or finish() on every tween of the node, whose ids are then forgotten.
    virtual void stopTweens();
    virtual void finishTweens();
    virtual bool isVideoPlaying() const;
    // Takes dragging from every draggable layer of the subtree and gives it back.
    virtual void suspendDragging(bool suspend);
    // A colour filter ("mode") on a surface; the failure's text, empty on success.
    virtual std::string applyColorFilter(ISurface& surface, const CParamMap& params);
    // The colour filter on the node's own image (every frame of an animation), made private to the node
    // first; the failure's text, empty on success.
    virtual std::string editPixels(const CParamMap& params);
    // The pixels an edit of the node works over: its image, or every frame of an animation.
    int64_t countEditPixels() const;

    // Sets a page's properties from tag parameters: each key only when present.
    static void setPropertiesFromParams(ILayer& page, const CParamMap& params);
    // Writes a page's properties as script variables named prefix + key.
    static void writePropertiesToVariables(ILayer& page, CVariables& variables, const std::string& prefix);

    const std::shared_ptr<CSurfaceManager>& getSurfaceManager() const { return surfaceManager; }
    const std::set<int>& getTweenIds() const { return tweenIds; }
    bool isDirect() const { return direct; }

    // The alpha the engine fades the layer back to after its hide or backlog mode.
    float restoreAlpha = 1.0f;

protected:
    void copyNode(const CVelmoraLayer& other);
    // Makes the image private to this node before it is edited; null when it cannot be reached.
    std::shared_ptr<ISurface> makePrivate(const std::shared_ptr<ISurface>& surface, ILayer& owner);
    // Runs a movie's frame into the page about to be drawn.
    void paintVideo(const ILayer& page);

    std::shared_ptr<CSurfaceManager> surfaceManager;
    std::shared_ptr<IVideoLayer> video;
    bool direct = false;
    std::set<int> tweenIds;
    std::array<bool, 2> dragSuspended{false, false};
    // Every node counts against kMaxLayers.
    CLayerCount counted;
};

}  // namespace velmora
