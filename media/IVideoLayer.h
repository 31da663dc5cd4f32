#pragma once

#include <functional>
#include <memory>

namespace velmora {

class CFile;
class ISurface;

// A movie that paints its current frame into the surface of a layer, so that the layer moves, fades and
// composes it like any image. The scriptable layer that hosts it calls update each time it draws the movie's
// page; a movie on a hidden layer does not advance its pictures, but its clock runs on. Main thread only.
class IVideoLayer {
public:
    virtual ~IVideoLayer() = default;

    // Takes shared ownership of the target and the file (read from its start, whatever its position), paints
    // the first frame and gives an empty target its size and format. True when the file is not a movie of
    // this kind.
    virtual bool open(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file, bool loop) = 0;
    // Paints the frame that is due now; the finish callback runs from here.
    virtual void update() = 0;
    // True until a movie that does not loop has finished.
    virtual bool isPlaying() const = 0;
    // How late the display may fall behind before frames are skipped; negative never skips.
    virtual void setDelayMargin(int milliseconds) = 0;
    // Runs once, inside update, when a movie that does not loop reaches its end; empty clears it.
    virtual void setOnFinish(std::function<void()> callback) = 0;
};

}  // namespace velmora
