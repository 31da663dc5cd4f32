#pragma once

#include <map>
#include <memory>

#include "graphics/layer/CLayer.h"
#include "graphics/layer/LayerCount.h"

namespace velmora {

// A layer that shows one of its frame layers at a time, switching by the time passed on the process
// clock: frames map start times (ms) to layers, an entry without a layer ends the cycle, and the
// animation stops at the end, loops a number of times or loops forever. Its own surface is not drawn; its
// passes go to the current frame. Frames advance only while the layer is updated, drawn or asked for its
// changes.
class CAnimationLayer : public CLayer {
public:
    using FrameMap = std::map<unsigned, std::shared_ptr<ILayer>>;

    explicit CAnimationLayer(std::shared_ptr<IGraphicsRenderer> renderer);

    // Starts over with layer as the only frame, at time 0, looping forever.
    virtual void resetFrames(std::shared_ptr<ILayer> layer);
    // Adds or replaces the frame at time (not 0: the first frame comes with resetFrames); an empty layer
    // is the end of the cycle. A new frame past kMaxLayers is refused (true), with the refusal noted.
    virtual bool addFrame(std::shared_ptr<ILayer> layer, unsigned time);
    // Whether a frame with a layer follows the current one.
    virtual bool hasNextFrame() const;
    // -1 loops forever, 0 stops at the end, n > 0 plays n more cycles.
    virtual void setLoop(int n) { loop = n; }
    virtual const FrameMap& getFrames() const { return frames; }
    // Catches up with the clock.
    virtual void stepFrames();

    std::unique_ptr<IDisplayObject> clone(bool copyState) const override;
    // The frame at time 0's.
    float getWidth() const override;
    float getHeight() const override;
    float getRight() const override;
    float getBottom() const override;
    // Steps first, so that a frame that became due counts as a change.
    unsigned getChangeFlags() const override;
    // The frames' changes go with the animation's.
    void clearChangeFlags() override;
    void onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;
    void onDraw(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;

    unsigned getCurrentFrame() const { return currentFrame; }
    int getLoop() const { return loop; }

private:
    const ILayer* firstFrame() const;
    std::shared_ptr<ILayer> shownFrame() const;

    FrameMap frames;
    // Every frame counts against kMaxLayers.
    CLayerCount frameCount{0};
    // Clock value at which the current cycle began; 0 until the first step.
    unsigned startTime = 0;
    unsigned currentFrame = 0;
    int loop = -1;
};

}  // namespace velmora
