#pragma once

#include <deque>
#include <map>
#include <set>

#include "platform/IWindowSystem.h"

union SDL_Event;
struct SDL_Window;

namespace velmora {

// How long a frame drag must rest, with no mouse button held, before the window may correct it (the
// window manager undoes changes made while it still follows the pointer).
constexpr uint32_t kDragRestMilliseconds = 200;
// How long a message box waits for the display to answer before it is shown; past it the box is not shown.
constexpr int kDisplayAnswerMilliseconds = 5000;

class CSdlWindowSystem : public IWindowSystem {
public:
    ~CSdlWindowSystem() override;

    bool initialize() override;
    void shutdown() override;
    bool hasTouchScreen() override;
    void getScreenSize(int& width, int& height) override;
    void getFrameExtra(uint32_t style, int& extraWidth, int& extraHeight) override;
    std::unique_ptr<IWindow> createWindow(const SWindowCreateInfo& info) override;
    bool peekMessage(SMessage& out) override;
    void postMessage(const SMessage& message) override;
    void postQuit(int exitCode) override;
    void watchEndRequests() override;
    void beginOrderlyEnd() override;
    void endPlayerFiles(int exitCode) override;
    void showMessageBox(const std::string& text, const std::string& caption, uint32_t icon,
                        IWindow* owner) override;
    int showCursor(bool show) override;
    bool setClipboardText(const std::string& utf8) override;
    bool getClipboardText(std::string& utf8) override;
    void startTextInput() override;
    void stopTextInput() override;
    void setTextInputRect(uint32_t window, int x, int y, int width, int height) override;

    void forgetWindow(uint32_t id);
    // The program placed or sized the window itself: what SDL now holds is where the next frame drag
    // starts from.
    void notePlace(uint32_t id);
    // The program minimises the window itself: the window manager's report of it is no button press.
    void expectOwnMinimize(uint32_t id) { ownMinimize.insert(id); }

private:
    // A client area as SDL gives it: its position on the desktop and its size.
    struct SPlace {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator==(const SPlace&) const = default;
    };
    // A frame drag: where the window was before it, where it is now, and when that last changed.
    struct SDrag {
        SPlace start;
        SPlace latest;
        uint32_t lastChange = 0;
    };
    // A place the program gave a window, and the place before it.
    struct SOwnChange {
        SPlace from;
        SPlace to;
    };

    void pumpEvents();
    // Why a message box would wait for a click that never comes (nullptr when it may be shown): the desktop
    // asked the game to end (a signal, the session's end), the display is lost or the game's window destroyed
    // by another program, or the end has written the player's files and its rest is cut within a second.
    const char* whyNobodyClicks() const;
    // Moves what waits in SDL's queue into ours.
    void takeWaitingEvents();
    void commitMove(uint32_t id);
    // Whether a new place is (a step of) the program's own last change; forgets that change once it is
    // complete or something else happened.
    bool isOwnChange(uint32_t id, const SPlace& place);
    static bool isInNormalState(uint32_t id);
    // Queues Sizing for each drag that has not changed for kDragRestMilliseconds while no button is held.
    void offerRestingDrags();
    static SRectEdges outerRectOf(SDL_Window* window, const SPlace& place);
    // Reads the main window's frame again; a change is posted as FrameChanged.
    void refreshFrame();
    void translate(const SDL_Event& event);

    bool initialized = false;
    std::deque<SMessage> queue;
    std::set<uint32_t> windows;      // ids of the windows we made, in creation order of their ids
    std::set<uint32_t> ownMinimize;  // windows the program itself is minimising
    // Where each window was after the last change SDL reported or the program made, and moves of the
    // current report whose new size may still follow.
    std::map<uint32_t, SPlace> places;
    std::map<uint32_t, SPlace> pendingMoves;
    std::map<uint32_t, SOwnChange> ownChanges;
    std::map<uint32_t, SDrag> drags;
    // The last drag offered for each window.
    std::map<uint32_t, SDrag> offeredDrags;
    uint32_t firstWindow = 0;
    bool closeSeen = false;  // in the current pump
    bool quitSeen = false;   // in the current pump
    bool quitRequested = false;
    // The game's window was destroyed by another program; the loss (of it or of the display) was answered.
    bool windowDestroyed = false;
    bool lossTaken = false;
    // The game ends because the desktop asked it to, not through its window.
    bool endAskedByDesktop = false;
    int cursorCount = 0;
    // The window manager's frame around the main window (left + right, top + bottom), as it last reported
    // it: a window manager frames a window only some time after it is shown, and may change the frame.
    int borderWidth = 0;
    int borderHeight = 0;
    // The video driver has no frame sizes to give (offscreen, some Wayland ones): asking again every frame
    // would only format its error.
    bool bordersUnsupported = false;
};

// True when the environment names a video driver without a display (offscreen or dummy).
bool isHeadlessVideoDriver();
// Whether message boxes are shown at all: not on a headless driver, nor when VELMORA_NO_MESSAGE_BOXES is
// set to anything but "" or "0" (a virtual display that nobody sees); their texts go to standard error in any
// case.
bool canShowMessageBoxes();

}  // namespace velmora
