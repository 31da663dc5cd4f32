/*
 * Shows one of several child layers, chosen by elapsed time. Frames are kept in a map ordered by
 * start time in milliseconds, with key 0 as the first frame. A null entry marks the end of a cycle
 * at its time. stepFrames advances the shown frame and handles looping, and it runs on update, on
 * draw and when change flags are read. Size queries always come from frame 0.
 */
#include "graphics/layer/CAnimationLayer.h"

#include "app/Clock.h"

namespace velmora {

CAnimationLayer::CAnimationLayer(std::shared_ptr<IGraphicsRenderer> renderer) : CLayer(std::move(renderer)) {}

std::unique_ptr<IDisplayObject> CAnimationLayer::clone(bool copyState) const {
    auto layer = std::make_unique<CAnimationLayer>(renderer);
    if (copyState) {
        // Frames are copied as shared pointers, so the clone shares its frame layers with the
        // original.
        layer->copy(*this);
        layer->frames = frames;
        layer->frameCount = frameCount;
        layer->startTime = startTime;
        layer->currentFrame = currentFrame;
        layer->loop = loop;
    }
    return layer;
}

void CAnimationLayer::resetFrames(std::shared_ptr<ILayer> layer) {
    frames.clear();
    // Sets loop to -1, which means endless, and startTime to 0, which starts the clock on the next
    // step.
    frames[0] = std::move(layer);
    frameCount.set(frames.size());
    changeFlags |= kChangeContent;
    startTime = 0;
    currentFrame = 0;
    loop = -1;
}

bool CAnimationLayer::addFrame(std::shared_ptr<ILayer> layer, unsigned time) {
    // Frame 0 can only be set through resetFrames; time 0 is ignored without reporting failure.
    if (time == 0) {
        return false;
    }
    // Only a new time is checked against refuseLayers; a duplicate time replaces its layer.
    if (frames.count(time) == 0 && refuseLayers(1)) {
        return true;
    }
    frames[time] = std::move(layer);
    frameCount.set(frames.size());
    return false;
}

bool CAnimationLayer::hasNextFrame() const {
    auto found = frames.find(currentFrame);
    if (found == frames.end()) {
        return false;
    }
    ++found;
    // False when the following entry is an end marker or there is none.
    return found != frames.end() && found->second != nullptr;
}

void CAnimationLayer::stepFrames() {
    const unsigned now = getMilliseconds();
    if (startTime == 0) {
        startTime = now;
    }
    for (;;) {
        auto entry = frames.find(currentFrame);
        if (entry == frames.end()) {
            return;
        }
        bool restarted = false;
        // Walks forward past every entry whose time has passed. Each non-null entry becomes the
        // shown frame in turn.
        for (++entry; entry != frames.end(); ++entry) {
            const unsigned elapsed = now - startTime;  // wraps with the clock
            if (elapsed < entry->first) {
                return;
            }
            if (entry->second != nullptr) {
                currentFrame = entry->first;
                changeFlags |= kChangeContent;
                continue;
            }
            if (loop == 0) {
                return;  // the last frame stays
            }
            const unsigned cycle = entry->first;
            if (loop > 0) {
                --loop;
                startTime += cycle;
            } else {
                // Endless: every whole cycle that passed at once, rather than one per turn of this loop.
                startTime += elapsed / cycle * cycle;
            }
            currentFrame = 0;
            changeFlags |= kChangeContent;
            restarted = true;
            break;
        }
        if (!restarted) {
            return;  // no end marker: the last frame stays
        }
    }
}

const ILayer* CAnimationLayer::firstFrame() const {
    auto found = frames.find(0);
    return found != frames.end() ? found->second.get() : nullptr;
}

std::shared_ptr<ILayer> CAnimationLayer::shownFrame() const {
    auto found = frames.find(currentFrame);
    return found != frames.end() ? found->second : nullptr;
}

float CAnimationLayer::getWidth() const {
    const ILayer* first = firstFrame();
    return first != nullptr ? first->getWidth() : 0.0f;
}

float CAnimationLayer::getHeight() const {
    const ILayer* first = firstFrame();
    return first != nullptr ? first->getHeight() : 0.0f;
}

float CAnimationLayer::getRight() const {
    const ILayer* first = firstFrame();
    return first != nullptr ? first->getRight() : left;
}

float CAnimationLayer::getBottom() const {
    const ILayer* first = firstFrame();
    return first != nullptr ? first->getBottom() : top;
}

unsigned CAnimationLayer::getChangeFlags() const {
    // Steps only while no content change is pending, so a change already set is reported
    // unchanged.
    if ((changeFlags & kChangeContent) == 0) {
        // Asking is one of the moments the animation catches up with the clock.
        const_cast<CAnimationLayer*>(this)->stepFrames();
    }
    return changeFlags;
}

void CAnimationLayer::clearChangeFlags() {
    CLayer::clearChangeFlags();
    // Frames hold their own change flags, which are cleared with the layer's.
    for (const auto& [time, frame] : frames) {
        if (frame != nullptr) {
            frame->clearChangeFlags();
        }
    }
}

void CAnimationLayer::onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned) {
    // Stepping first makes the shown frame match the clock before it is updated or drawn.
    stepFrames();
    if (const std::shared_ptr<ILayer> frame = shownFrame()) {
        frame->update(world, combinedAlpha);
    }
}

void CAnimationLayer::onDraw(const CMatrix2D& world, float combinedAlpha, unsigned) {
    stepFrames();
    if (const std::shared_ptr<ILayer> frame = shownFrame()) {
        frame->draw(world, combinedAlpha);
    }
}

}  // namespace velmora
