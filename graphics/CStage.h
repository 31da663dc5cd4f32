#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/CMatrix2D.h"

namespace velmora {

class CFileFactory;
class CGameWindow;
class CImageLoaders;
class CInputBase;
class CSurfaceManager;
class CSurfaceReclaimScope;
class CVelmoraLayer;
class CVideo;
class IDisplayObject;
class IGraphicsRenderer;
class ILayer;
class ISurface;

// The engine's graphics context. It chooses and owns the renderer, the file factory, the image loaders and
// the image cache, the layer tree with its fore and back pages, the layer and rule image of transitions,
// the letterbox bars, the message layers, the UI controls, the overlay and the screen capture. It fits the
// game's logical screen into the window, and runs the per-frame update (input first, topmost layer
// first) and draw (lowest layer first) of everything visible.
//
// Files: CStage.cpp (set-up, tree, message layers, capture), CStageFrame.cpp (update, draw, transitions,
// viewport).
class CStage {
public:
    // A message layer and whether it is in the layer tree (wrapped under its name below the root).
    using MessageLayerEntry = std::pair<std::shared_ptr<ILayer>, bool>;
    // Makes the layer of a new message layer; the text subsystem provides it. Without one, a new message
    // layer id makes nothing.
    using MessageLayerMaker = std::function<std::shared_ptr<ILayer>(CStage& stage)>;

    explicit CStage(CGameWindow* window);
    // A stage on a renderer made and initialised by the caller.
    CStage(CGameWindow* window, std::shared_ptr<IGraphicsRenderer> renderer);
    ~CStage();
    CStage(const CStage&) = delete;
    CStage& operator=(const CStage&) = delete;

    // ---- The frame ----
    // Layer input, animations and matrices; nothing while a transition runs.
    void update();
    // Composes and presents a frame (only a changed one under power saving).
    void draw();
    void drawLayers(const CMatrix2D& matrix);
    // Ends a transition and shows the back pages.
    void flip();
    // Boot starts the layer tree over: a new root layer, no message layers but the backlog and the default
    // one (made again), no UI controls.
    void reset();
    // Fits the logical screen into the window: view scale and offsets, letterbox bars, the input's scale.
    void updateViewport();
    // After the window changed size or mode: the GPU renderer takes the new size (the image loader rests
    // meanwhile), a running transition renders its back page again, and the viewport follows.
    void resizeView();

    // ---- The layer tree ----
    const std::shared_ptr<CVelmoraLayer>& getRoot() const { return root; }
    // Removes the layer at a path below the root with everything below it; the full paths of all of them
    // are appended to removed when given.
    void deleteLayer(const std::string& path, std::vector<std::string>* removed = nullptr);
    // Drawn above everything else (the avoid picture); null for none.
    void setOverlay(std::shared_ptr<ILayer> layer);
    const std::shared_ptr<ILayer>& getOverlay() const { return overlay; }

    // ---- Message layers ----
    // The most message layers the stage keeps (they live until boot starts over): far beyond the few a game
    // uses, and few enough that a save or a loop of new ids can neither fill the memory with them (a message
    // layer with its fonts and text takes tens of KB) nor slow every frame, which walks them all.
    static constexpr size_t kMaxMessageLayers = 4096;
    // Logged (with kMaxMessageLayers) when a message layer is not made for it.
    static constexpr const char* kTooManyMessageLayers = "メッセージレイヤーが多すぎます（%zu 個まで）。";
    // Makes the message layer with that id current, creating it when missing. layered > 0 puts it in the
    // tree under its id, < 0 takes it out, 0 leaves that as it is. True, changing nothing, when a missing
    // one is not made: kMaxMessageLayers exist already (or no maker makes layers).
    bool selectMessageLayer(const std::string& id, int layered);
    void setMessageLayerMaker(MessageLayerMaker maker) { messageLayerMaker = std::move(maker); }
    const std::shared_ptr<ILayer>& getCurrentMessageLayer() const { return currentMessageLayer; }
    std::map<std::string, MessageLayerEntry> messageLayers;
    // The tweens that run on each message layer, stopped when the stage goes or boot starts over.
    std::map<std::string, std::set<int>> messageLayerTweens;
    // UI controls (sliders), drawn above the tree.
    std::map<std::string, std::shared_ptr<IDisplayObject>> uiObjects;
    // The most UI controls the stage keeps: each is updated and drawn every frame, and a slot brings back as
    // many as a game's script could have made.
    static constexpr size_t kMaxControls = 1024;
    // Logged (with kMaxControls) when a control is not made for it.
    static constexpr const char* kTooManyControls = "スライダーが多すぎます（%zu 個まで）。";
    // Drawn last, in window pixels and over the letterbox bars: the text dialog and the text field. Their
    // owners add and remove them; boot leaves them alone.
    std::vector<std::shared_ptr<ILayer>> windowViews;

    // ---- Transitions ----
    // 0 none, 1 cross-fade, 2 rule image.
    int getTransitionType() const { return transitionType; }
    // The first transition makes the page it draws the back page into: a full-screen target costs
    // start-up time and memory that a game may never need.
    void setTransitionType(int type);
    int getTransitionVague() const { return transitionVague; }
    void setTransitionVague(int vague) { transitionVague = vague; }
    int getTransitionStep() const { return transitionStep; }
    // The rule transition's tween moves the threshold through here.
    void setTransitionStep(int step) { transitionStep = step; }
    // Receives the back page during a transition; its alpha is the cross-fade.
    const std::shared_ptr<ILayer>& getTransitionLayer() const { return transitionLayer; }
    // The rule image (8-bit, the logical size).
    const std::shared_ptr<ISurface>& getRuleSurface() const { return ruleSurface; }
    void setRuleSurface(std::shared_ptr<ISurface> surface) { ruleSurface = std::move(surface); }

    // Whether surfaces were refused for kMaxSurfaceBytes since the last call while none were in the call
    // before it: a picture refused frame after frame is reported once.
    bool takeSurfaceRefusals();

    // ---- Screen capture ----
    // The whole window picture into the capture surface, with the view offsets of the moment.
    void captureScreen();
    // The capture without the letterbox bars, scaled to width x height; null without a capture, or when a
    // request to end stopped the scaling.
    std::shared_ptr<ISurface> getCapturedImage(int width, int height);
    const std::shared_ptr<ISurface>& getCapture() const { return capture; }

    // ---- Services and settings ----
    bool isSoftwareRenderer() const { return software; }
    const std::shared_ptr<IGraphicsRenderer>& getRenderer() const { return renderer; }
    const std::shared_ptr<CFileFactory>& getFileFactory() const { return fileFactory; }
    const std::shared_ptr<CImageLoaders>& getImageLoaders() const { return imageLoaders; }
    const std::shared_ptr<CSurfaceManager>& getSurfaceManager() const { return surfaceManager; }
    // The logical screen size: "ini.Width" and "ini.Height", or the renderer's size where one is 0.
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    float getViewScale() const { return viewScale; }
    float getViewOffsetX() const { return viewOffsetX; }
    float getViewOffsetY() const { return viewOffsetY; }
    // Logical to window pixels.
    const CMatrix2D& getViewMatrix() const { return viewMatrix; }
    // The input whose scale and offset follow the viewport (the process's input object by default).
    void setInput(CInputBase* value) { input = value; }
    const std::shared_ptr<ILayer>& getBarLayer(int index) const { return barLayers[index != 0 ? 1 : 0]; }
    // The full-window movie: while it is active the stage draws the movie instead of the layer tree.
    const std::shared_ptr<CVideo>& getVideo() const { return video; }
    bool isVideoActive() const;
    void stopVideo();

    // 0 off, 1 draw changed frames only, 2 draw the next frame in full; written by the window too.
    std::atomic<int> powerSavingMode{0};
    // The next frame is composed whatever changed (the window showed its contents again, for one).
    void requestRedraw() { redrawRequested = true; }
    // Frames composed and presented, and frames left as they were because nothing changed.
    uint64_t getComposedFrames() const { return composedFrames; }
    uint64_t getStillFrames() const { return stillFrames; }

private:
    // The GPU renderer unless the software one is asked for or the GPU cannot start.
    void createRenderer();
    // Whether something would look different in the next frame (power saving).
    bool hasChanges() const;
    // A move is used up by the update pass, before draw could see it: the update pass notes it here.
    bool changedSinceDraw = false;
    bool surfacesRefused = false;
    // What the picture and surface change counts were when the last frame was composed.
    uint64_t drawnPictureChanges = 0;
    uint64_t drawnSurfaceWrites = 0;
    std::atomic<bool> redrawRequested{true};
    uint64_t composedFrames = 0;
    uint64_t stillFrames = 0;
    void makeRoot();
    void stopMessageLayerTweens();

    std::shared_ptr<CFileFactory> fileFactory;
    std::shared_ptr<CImageLoaders> imageLoaders;
    std::shared_ptr<CSurfaceManager> surfaceManager;
    // Surfaces made on the stage's thread give up the cache's retained images before they are refused.
    std::unique_ptr<CSurfaceReclaimScope> reclaimScope;
    std::shared_ptr<CVelmoraLayer> root;
    std::shared_ptr<ILayer> transitionLayer;
    std::shared_ptr<ISurface> ruleSurface;
    int transitionType = 0;
    bool transitionPageMade = false;
    int transitionStep = 0;
    int transitionVague = 32;
    // The back page must be rendered into the transition layer again.
    bool backPageDirty = true;
    float viewScale = 1.0f;
    float viewOffsetX = 0.0f;
    float viewOffsetY = 0.0f;
    std::shared_ptr<ILayer> currentMessageLayer;
    MessageLayerMaker messageLayerMaker;
    std::shared_ptr<ILayer> overlay;
    CGameWindow* window;
    CInputBase* input;
    bool software = false;
    std::shared_ptr<IGraphicsRenderer> renderer;
    int width = 0;
    int height = 0;
    bool sideCut = false;
    std::shared_ptr<ILayer> barLayers[2];
    std::shared_ptr<ISurface> barSurface;
    std::shared_ptr<ISurface> sidePicture;
    // The first frames are cleared whatever they show (and the first after a movie).
    int clearCounter = 2;
    std::shared_ptr<CVideo> video;
    // The last frame drawn was the movie's.
    bool videoDrawn = false;
    // Storage for the update pass's snapshot of the controls and the message layers outside the tree.
    std::vector<std::shared_ptr<IDisplayObject>> updateSnapshot;
    CMatrix2D viewMatrix;
    CMatrix2D drawMatrix;
    const CMatrix2D identity;
    std::shared_ptr<ISurface> capture;
    float captureOffsetX = 0.0f;
    float captureOffsetY = 0.0f;
};

}  // namespace velmora
