/*
 * Tests CWindow on a null window system whose default screen the expected values put at 1920 x
 * 1080: creation and centring, the handler chain, close and destroy, and re-creation. CGameWindow
 * is tested for fitting to the screen, aspect-locked sizing drags and restoring after fullscreen,
 * and sizingEdgeOf on its own. Messages reach a window only through CWindow::dispatchMessage by
 * handle id, the way the window system would deliver them. native() looks up the null window
 * behind a CWindow so the tests can see what was asked of the system.
 */
#include "app/CWindow.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/CGameWindow.h"
#include "platform/null/CNullWindowSystem.h"

namespace velmora {
namespace {

class CWindowTest : public ::testing::Test {
protected:
    CNullWindowSystem system;

    // Dereferences the lookup unchecked, so it may only be called while the window still exists.
    CNullWindow& native(const CWindow& window) { return *system.findWindow(window.getHandle()->getId()); }

    void deliver(CWindow& window, EMessage kind) {
        SMessage m;
        m.window = window.getHandle()->getId();
        m.message = kind;
        CWindow::dispatchMessage(m);
    }
};

TEST_F(CWindowTest, CentresOnTheScreenAndAddsTheFrame) {
    // The frame extras are added to the client size, 800 x 600, giving an outer 816 x 640. The
    // window is centred at x = (1920 - 816) / 2 = 552 and y = (1080 - 640) / 2 = 220.
    system.frameExtraWidth = 16;
    system.frameExtraHeight = 40;
    CWindow window(system);
    ASSERT_FALSE(window.create(kCentered, kCentered, 800, 600, nullptr, "Velmora", "t", kStyleFixedWindow, 1, nullptr));
    EXPECT_EQ(window.getX(), (1920 - 816) / 2);
    EXPECT_EQ(window.getY(), (1080 - 640) / 2);
    // create adds kStyleClipChildren to the style it was given.
    EXPECT_EQ(window.getStyle(), kStyleFixedWindow | kStyleClipChildren);
    EXPECT_FLOAT_EQ(window.getAspectRatio(), 800.0f / 600.0f);
    EXPECT_EQ(native(window).clientWidth, 800);
    // A newly created window is appended to the end of the top-level list.
    EXPECT_EQ(CWindow::getTopLevelWindows().back(), &window);
}

TEST_F(CWindowTest, RefusesAWindowLargerThanTheScreen) {
    system.frameExtraHeight = 30;
    CWindow window(system);
    // A 1080 px client plus 30 px of frame exceeds the screen, so create returns true and leaves
    // no handle, while the frame extra it measured is still stored.
    EXPECT_TRUE(window.create(0, 0, 1920, 1080, nullptr, "Velmora", "", kStyleFixedWindow, 1, nullptr));
    EXPECT_EQ(window.getHandle(), nullptr);
    EXPECT_EQ(window.getFrameExtraHeight(), 30);
}

TEST_F(CWindowTest, ZeroSizeMakesAScreenSizedWindow) {
    CWindow window(system);
    // A size of 0 x 0 makes the client fill the screen at the origin, and with the popup style no
    // frame width is added.
    ASSERT_FALSE(window.create(kCentered, kCentered, 0, 0, nullptr, "Velmora", "", kStylePopup, 1, nullptr));
    EXPECT_EQ(window.getX(), 0);
    EXPECT_EQ(window.getY(), 0);
    EXPECT_EQ(native(window).clientWidth, 1920);
    EXPECT_EQ(window.getFrameExtraWidth(), 0);
}

TEST_F(CWindowTest, HandlersRunInKeyOrderAndCanConsume) {
    CWindow window(system);
    ASSERT_FALSE(window.create(0, 0, 320, 240, nullptr, "Velmora", "", kStyleFixedWindow, 1, nullptr));
    std::vector<int> calls;
    int keys[2];
    // keys[1] is registered first, yet keys[0]'s handler runs first, because handlers run in key
    // order rather than in order of registration.
    window.addMessageHandler(&keys[1], [&](SMessage&, int64_t*) {
        calls.push_back(2);
        return true;
    });
    window.addMessageHandler(&keys[0], [&](SMessage& m, int64_t* result) {
        calls.push_back(1);
        *result = 7;
        // Returning false for Close consumes the message: handler 2 is skipped and windowProc
        // returns the 7 written here.
        return m.message != EMessage::Close;  // keeps the window open
    });
    SMessage close;
    close.window = window.getHandle()->getId();
    close.message = EMessage::Close;
    EXPECT_EQ(window.windowProc(close), 7);
    EXPECT_EQ(calls, (std::vector<int>{1}));
    EXPECT_NE(window.getHandle(), nullptr);

    // With the first handler removed, Paint now reaches handler 2.
    window.removeMessageHandler(&keys[0]);
    deliver(window, EMessage::Paint);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}

TEST_F(CWindowTest, CloseDestroysTheWindowAfterTellingIt) {
    struct CRecording : CWindow {
        using CWindow::CWindow;
        // Records the message and returns true, so default handling carries on and the Close turns
        // into a Destroy.
        bool onMessage(SMessage& m, int64_t*) override {
            seen.push_back(m.message);
            return true;
        }
        std::vector<EMessage> seen;
    };
    CRecording window(system);
    ASSERT_FALSE(window.create(0, 0, 320, 240, nullptr, "Velmora", "", kStyleFixedWindow, 1, nullptr));
    uint32_t id = window.getHandle()->getId();
    deliver(window, EMessage::Close);
    EXPECT_EQ(window.seen, (std::vector<EMessage>{EMessage::Close, EMessage::Destroy}));
    EXPECT_EQ(window.getHandle(), nullptr);
    EXPECT_EQ(system.findWindow(id), nullptr);
    // A message that was still queued for the window is dropped.
    SMessage late;
    late.window = id;
    late.message = EMessage::Paint;
    // The message names the id of a window that no longer exists, so dispatch delivers it to
    // nobody.
    CWindow::dispatchMessage(late);
    EXPECT_EQ(window.seen.size(), 2u);
}

TEST_F(CWindowTest, SecondCreateReplacesTheFirstWindow) {
    CWindow window(system);
    ASSERT_FALSE(window.create(0, 0, 320, 240, nullptr, "A", "", kStyleFixedWindow, 1, nullptr));
    uint32_t first = window.getHandle()->getId();
    // The second create destroys the first native window, leaving one window that carries the
    // second call's class name.
    ASSERT_FALSE(window.create(0, 0, 640, 480, nullptr, "B", "", kStyleFixedWindow, 1, nullptr));
    EXPECT_EQ(system.findWindow(first), nullptr);
    EXPECT_EQ(system.windows.size(), 1u);
    EXPECT_EQ(window.getClassName(), "B");
}

TEST_F(CWindowTest, EmptyHandlerIsAProgrammingError) {
    CWindow window(system);
    ASSERT_FALSE(window.create(0, 0, 320, 240, nullptr, "A", "", kStyleFixedWindow, 1, nullptr));
    // An empty std::function is accepted at registration; calling it in windowProc throws
    // bad_function_call, which reaches the caller.
    window.addMessageHandler(this, CWindow::MessageHandler());
    SMessage m;
    m.message = EMessage::Paint;
    EXPECT_THROW(window.windowProc(m), std::bad_function_call);
}

class CGameWindowTest : public CWindowTest {};

// 1280 x 720 does not fit a 1280 x 720 screen once framed: the window shrinks to the free area, 16:9 kept.
TEST_F(CGameWindowTest, TooLargeWindowFallsBackToTheLargestFittingSize) {
    // A 39 px frame leaves 720 - 39 = 681 px of client height. 16:9 gives floor(681 * 16 / 9 +
    // 0.5) = 1211, and 1211 + 16 = 1227 fits within 1280, so x = (1280 - 1211) / 2 = 34 and y = 0.
    system.screenWidth = 1280;
    system.screenHeight = 720;
    system.frameExtraWidth = 16;
    system.frameExtraHeight = 39;
    CGameWindow window(system);
    ASSERT_FALSE(window.create(kCentered, kCentered, 1280, 720, nullptr, "Velmora", "", kStyleFixedWindow, 1,
                               nullptr));
    EXPECT_EQ(window.getHeight(), 681);
    EXPECT_EQ(window.getWidth(), 1211);  // floor(681 * 16 / 9 + 0.5)
    EXPECT_EQ(window.getX(), (1280 - 1211) / 2);
    EXPECT_EQ(window.getY(), 0);
}

// 1600 x 900 is scaled by 800 / 1600 to 800 x 450 and centred vertically: y = (1200 - 450) / 2 =
// 375.
TEST_F(CGameWindowTest, TallScreenFitsByWidth) {
    system.screenWidth = 800;
    system.screenHeight = 1200;
    CGameWindow window(system);
    ASSERT_FALSE(window.create(kCentered, kCentered, 1600, 900, nullptr, "Velmora", "", kStyleFixedWindow, 1,
                               nullptr));
    EXPECT_EQ(window.getWidth(), 800);
    EXPECT_EQ(window.getHeight(), 450);
    EXPECT_EQ(window.getX(), 0);
    EXPECT_EQ(window.getY(), (1200 - 450) / 2);
}

struct SSizingCase {
    uint32_t edge;
    SRectEdges proposed;
    SRectEdges expected;
};

class CGameWindowSizing : public CWindowTest, public ::testing::WithParamInterface<SSizingCase> {};

// A 400 x 300 client at (100, 100) with a 10 x 20 frame: outer rectangle (100, 100)-(510, 420).
TEST_P(CGameWindowSizing, KeepsTheAspectRatio) {
    system.frameExtraWidth = 10;
    system.frameExtraHeight = 20;
    CGameWindow window(system);
    ASSERT_FALSE(window.create(100, 100, 400, 300, nullptr, "Velmora", "", kStyleOverlappedWindow, 1, nullptr));
    // The lock keeps the 400:300 ratio the window was created with.
    window.setFixedAspectRatio(true);
    SMessage m;
    m.window = window.getHandle()->getId();
    m.message = EMessage::Sizing;
    m.wParam = GetParam().edge;
    m.rect = GetParam().proposed;
    // previousRect is the outer rectangle before the drag, (100, 100)-(510, 420).
    m.previousRect = window.getHandle()->getOuterRect();
    CWindow::dispatchMessage(m);
    // The handler rewrites m.rect in place, and the native window takes the same rectangle.
    EXPECT_EQ(m.rect, GetParam().expected);
    EXPECT_EQ(window.getHandle()->getOuterRect(), GetParam().expected);
}

// The outer width minus 10 gives the client width, and the height follows at 3:4. For the
// bottom-right drag, 510 - 10 = 500 gives a client height of 375, an outer height of 395 and a
// bottom of 100 + 395 = 495. For the top-left drag the same 500 moves the top to 420 - 395 = 25.
// For the right-edge drag, 800 gives a client height of 600 and a bottom of 100 + 620 = 720.
INSTANTIATE_TEST_SUITE_P(
    Edges, CGameWindowSizing,
    ::testing::Values(
        // Right edge dragged to a client width of 800: the height follows (600).
        SSizingCase{kEdgeRight, {100, 100, 910, 420}, {100, 100, 910, 720}},
        // Top edge dragged up to a client height of 600: the right edge follows (800).
        SSizingCase{kEdgeTop, {100, -200, 510, 420}, {100, -200, 910, 420}},
        // Corner drag with both axes moving: the width drives first.
        SSizingCase{kEdgeBottomRight, {100, 100, 610, 500}, {100, 100, 610, 495}},
        // Top-left corner with the width moving: the top edge follows.
        SSizingCase{kEdgeTopLeft, {0, 50, 510, 420}, {0, 25, 510, 420}},
        // Top-left corner dragged up and left, as the window manager reports it (edge worked out from the
        // change): the bottom-right corner stays.
        SSizingCase{sizingEdgeOf({100, 100, 510, 420}, {-50, -20, 510, 420}), {-50, -20, 510, 420},
                    {-50, -12, 510, 420}}));

// Window systems that report only the new place: the dragged edge is the side that moved while the
// opposite one stayed.
TEST(SizingEdgeTest, IsTheSideThatMovedWhileItsOppositeStayed) {
    // A side counts as dragged when it moved while its opposite stayed put. When no side
    // qualifies, as in the last case, the expected answer is kEdgeBottomRight.
    const SRectEdges before{100, 100, 500, 400};
    const struct {
        SRectEdges after;
        ESizingEdge edge;
    } cases[] = {
        {{90, 100, 500, 400}, kEdgeLeft},        {{100, 100, 520, 400}, kEdgeRight},
        {{100, 80, 500, 400}, kEdgeTop},         {{100, 100, 500, 430}, kEdgeBottom},
        {{60, 70, 500, 400}, kEdgeTopLeft},      {{100, 70, 560, 400}, kEdgeTopRight},
        {{60, 100, 500, 450}, kEdgeBottomLeft},  {{100, 100, 560, 450}, kEdgeBottomRight},
        {{120, 130, 500, 400}, kEdgeTopLeft},     // shrunk from the top-left corner
        {{50, 100, 450, 440}, kEdgeBottomRight},  // moved and sized at once: no single side
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sizingEdgeOf(before, c.after), c.edge)
            << c.after.left << "," << c.after.top << "," << c.after.right << "," << c.after.bottom;
    }
}

TEST_F(CGameWindowTest, LeavingFullScreenRestoresTheCreationPlace) {
    CGameWindow window(system);
    ASSERT_FALSE(window.create(50, 60, 640, 480, nullptr, "Velmora", "", kStyleFixedWindow, 1, nullptr));
    CNullWindow& handle = native(window);
    // Entering fullscreen marks the native window fullscreen and moves it to x = 0.
    window.toggleFullscreen();
    EXPECT_TRUE(window.isFullscreen());
    EXPECT_TRUE(handle.fullscreen);
    EXPECT_EQ(window.getX(), 0);
    // The native window is changed behind the game window's back, as if the user had moved and
    // minimized it.
    handle.x = 300;  // the user moved it meanwhile
    handle.minimized = true;
    window.toggleFullscreen();
    EXPECT_FALSE(window.isFullscreen());
    EXPECT_FALSE(handle.fullscreen);
    EXPECT_FALSE(handle.minimized);
    // Leaving fullscreen restores the creation place and size, not the place the user moved it to,
    // and the window comes back unminimized and visible.
    EXPECT_EQ(handle.x, 50);
    EXPECT_EQ(handle.y, 60);
    EXPECT_EQ(handle.clientWidth, 640);
    EXPECT_TRUE(handle.visible);
}

}  // namespace
}  // namespace velmora
