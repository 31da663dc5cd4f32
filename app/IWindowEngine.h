#pragma once

#include <cstdint>

namespace velmora {

// The exit code of a game whose end could not write some of the player's files (each was named on
// standard error).
constexpr int kExitPlayerFilesNotWritten = 3;

// What the main window needs of the engine it owns: the frame, and the window events it turns into
// engine calls. The engine object implements it; the window never sees the interpreter itself.
class IWindowEngine {
public:
    virtual ~IWindowEngine() = default;

    // Boots the engine; true when the boot script cannot be loaded.
    virtual bool bootEngine() = 0;
    virtual void update(uint32_t now) = 0;
    virtual void draw() = 0;
    // The engine's state is Exit: the window closes.
    virtual bool isExiting() const = 0;
    // Frames run unpaced while this holds.
    virtual bool isSkipping() const = 0;
    // 0 close, 1 maximise (also Alt+Enter), 2 minimise; true when a script handler took the button.
    virtual bool onWindowButton(int button) = 0;
    virtual void onWindowResized() = 0;
    virtual void toggleFullscreen(bool checkVariable) = 0;
    // The user or the system destroys the window: the engine saves what must survive.
    virtual void onWindowDestroyed(bool fullscreen) = 0;
    // The window goes (after onWindowDestroyed, or at the script's own end), or the main loop has ended:
    // returns once every write of the player's files asked for so far is on disk, those that failed told;
    // true when the end could not write some of them. Called again, it waits for what came since.
    virtual bool finishPlayerFiles() = 0;
    // The window's contents were lost: the next frame is drawn in full.
    virtual void onPaint() = 0;
    virtual void onMouseMoved() = 0;
    virtual bool usesSoftwareRenderer() const = 0;
};

}  // namespace velmora
