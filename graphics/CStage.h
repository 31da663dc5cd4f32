#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace velmora {

class CGameWindow;
class CVideo;
class IGraphicsRenderer;

// The stage: renderer, layer tree, message layers and the full-window movie. So far it owns the renderer,
// draws frames of the empty tree (cleared and presented) and plays full-window movies; the layer tree,
// message layers and transitions are not there yet, and the other seams the interpreter calls do nothing.
class CStage {
public:
    explicit CStage(CGameWindow* window);
    virtual ~CStage();

    void update();
    void draw();
    // Shows the back pages of the layer tree.
    void flip();
    // Boot starts the layer tree over: a new root layer and the default and backlog message layers.
    void reset();

    bool isSoftwareRenderer() const { return software; }
    const std::shared_ptr<IGraphicsRenderer>& getRenderer() const { return renderer; }
    // The logical screen size: "ini.Width" and "ini.Height", or the window's client size where one is 0.
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    // 0 when no transition runs.
    int getTransitionType() const { return 0; }
    // Whether a layer exists at a dotted path below the root.
    bool hasLayer(const std::string& path) const;
    void setLayerVisible(const std::string& path, bool visible);
    bool isLayerVideoPlaying(const std::string& path) const;
    // The full-window movie: while it is active the stage draws the movie instead of the layer tree.
    const std::shared_ptr<CVideo>& getVideo() const { return video; }
    bool isVideoActive() const;
    void stopVideo();
    void updateViewport() {}

    // 0 off, 1 draw changed frames only, 2 draw the next frame in full; written by the window too.
    std::atomic<int> powerSavingMode{0};

private:
    // The GPU renderer unless the software one is asked for or the GPU cannot start.
    void createRenderer();

    CGameWindow* window;
    std::shared_ptr<IGraphicsRenderer> renderer;
    std::shared_ptr<CVideo> video;
    bool software = false;
    int width = 0;
    int height = 0;
};

}  // namespace velmora
