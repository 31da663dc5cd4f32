#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// Window style bits. The engine chooses window frames with these numbers (the settings and the main
// window compute styles from them); each backend turns them into what its window system offers.
enum EWindowStyle : uint32_t {
    kStylePopup = 0x80000000u,         // no frame at all
    kStyleClipChildren = 0x02000000u,
    kStyleCaption = 0x00C00000u,       // title bar and border
    kStyleSysMenu = 0x00080000u,
    kStyleThickFrame = 0x00040000u,    // the user can resize the window
    kStyleMinimizeBox = 0x00020000u,
    kStyleMaximizeBox = 0x00010000u,
    kStyleOverlappedWindow = 0x00CF0000u,
    kStyleFixedWindow = 0x00CA0000u,   // caption, system menu and minimise box
};

// A window position of kCentered centres the window on the primary display along that axis.
constexpr int kCentered = 0x7FFFFFFF;

// What a window system reports to the engine's windows. Messages are queued and taken one at a time by
// the application's loop (or sent synchronously where a window operation causes them).
enum class EMessage : uint32_t {
    None = 0,
    Destroy,        // the window is being destroyed
    Size,           // wParam: ESizeKind; lParam: client width | height << 16
    Sizing,         // the user drags the frame: rect holds the proposed outer rectangle, previousRect the
                    // one before the drag, wParam the edge
    Paint,          // the window's contents were lost and must be drawn again
    Close,          // the user (or the desktop) asks the window to close
    Quit,           // the loop must end; wParam: exit code
    DisplayChange,  // the display mode changed
    FrameChanged,   // the window manager framed the window or changed its frame (getFrameExtra tells it)
    KeyDown,        // wParam: virtual-key code
    KeyUp,
    SysKeyDown,     // a key pressed with Alt held; wParam: virtual-key code
    SysKeyUp,
    TextInput,      // text: UTF-8 typed text
    MouseMove,      // lParam: x | y << 16 (signed 16-bit client coordinates)
    LButtonDown,
    LButtonUp,
    RButtonDown,
    RButtonUp,
    MButtonDown,
    MButtonUp,
    MouseWheel,     // wParam: wheel delta in 1/120 notches, signed, in the high 16 bits
    SysCommand,     // wParam: ESysCommand; lParam: kSysCommandDone when the window system reports a change
                    // it has already made (the window manager maximised or minimised the window)
    EnterSizeMove,
    ExitSizeMove,
    FocusGained,
    FocusLost,
    TouchDown,      // wParam: finger id; lParam: x | y << 16 in client pixels (as MouseMove)
    TouchMove,
    TouchUp,
    TextEditing,    // text: the input method's composition (UTF-8), empty when it ends; wParam: the caret
                    // in characters from its start; lParam: the length of its selection in characters
    EndSession,     // the desktop or the system ends the program (logout, a signal): it cannot be refused
    User = 0x400,   // first number free for the engine's own messages
};

enum ESizeKind : uint32_t { kSizeRestored = 0, kSizeMinimized = 1, kSizeMaximized = 2 };

enum ESysCommand : uint32_t { kSysCommandMinimize = 0xF020, kSysCommandMaximize = 0xF030 };
constexpr int64_t kSysCommandDone = 1;

// Edges of a frame drag, numbered the way the aspect-ratio correction expects.
enum ESizingEdge : uint32_t {
    kEdgeLeft = 1, kEdgeRight = 2, kEdgeTop = 3, kEdgeTopLeft = 4, kEdgeTopRight = 5,
    kEdgeBottom = 6, kEdgeBottomLeft = 7, kEdgeBottomRight = 8
};

struct SRectEdges {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const SRectEdges&) const = default;
};

// The edge (or corner) a frame drag moved, for window systems that report only the new place: a side
// counts as dragged when it moved and the opposite side stayed; when both or neither moved, the right or
// bottom side is taken.
inline ESizingEdge sizingEdgeOf(const SRectEdges& before, const SRectEdges& after) {
    const bool left = after.left != before.left && after.right == before.right;
    const bool right = !left && (after.right != before.right || after.left != before.left);
    const bool top = after.top != before.top && after.bottom == before.bottom;
    const bool bottom = !top && (after.bottom != before.bottom || after.top != before.top);
    if (top) {
        return left ? kEdgeTopLeft : right ? kEdgeTopRight : kEdgeTop;
    }
    if (bottom) {
        return left ? kEdgeBottomLeft : right ? kEdgeBottomRight : kEdgeBottom;
    }
    return left ? kEdgeLeft : right ? kEdgeRight : kEdgeBottomRight;
}

struct SMessage {
    uint32_t window = 0;  // platform id of the target window; 0 for messages to the loop (Quit)
    EMessage message = EMessage::None;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    SRectEdges rect;      // Sizing: the proposed outer rectangle, which handlers may correct
    SRectEdges previousRect;  // Sizing: the outer rectangle before the drag
    std::string text;     // TextInput, TextEditing
};

inline int64_t makePointParam(int x, int y) {
    return static_cast<int64_t>((static_cast<uint32_t>(x) & 0xFFFFu) | ((static_cast<uint32_t>(y) & 0xFFFFu) << 16));
}
inline uint16_t lowWord(uint64_t v) { return static_cast<uint16_t>(v & 0xFFFFu); }
inline uint16_t highWord(uint64_t v) { return static_cast<uint16_t>((v >> 16) & 0xFFFFu); }
// The signed coordinates makePointParam packed (a pointer left of or above the window is negative).
inline int pointParamX(int64_t param) { return static_cast<int16_t>(lowWord(static_cast<uint64_t>(param))); }
inline int pointParamY(int64_t param) { return static_cast<int16_t>(highWord(static_cast<uint64_t>(param))); }

// An icon as 32-bit pixels 0xAARRGGBB, rows top to bottom.
struct SIcon {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

struct SWindowCreateInfo {
    int x = kCentered;
    int y = kCentered;
    int clientWidth = 0;
    int clientHeight = 0;
    uint32_t style = kStyleFixedWindow;
    std::string title;  // UTF-8
    const SIcon* icon = nullptr;
    bool visible = true;
    uint32_t parent = 0;  // platform id of the parent window; 0 for a top-level window
    // Whether the window must be able to carry a GL context. A window drawn only through presentPixels
    // goes without: it starts faster and keeps the GL driver out of the process.
    bool openGl = true;
};

enum EMessageBoxIcon : uint32_t { kMessageBoxPlain = 0, kMessageBoxError = 0x10, kMessageBoxWarning = 0x30 };

}  // namespace velmora
