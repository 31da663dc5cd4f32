#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/sdl/CSdlWindowSystem.h"

namespace velmora {
namespace {

// How input events become window messages. The translation needs windows but no drawing, so the tests run
// on SDL's dummy driver, which loads no graphics driver.
class CSdlWindowSystemInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "dummy", SDL_HINT_OVERRIDE);
        if (system.initialize()) {
            GTEST_SKIP() << "no SDL video";
        }
        SWindowCreateInfo info;
        info.clientWidth = 640;
        info.clientHeight = 480;
        info.title = "input";
        window = system.createWindow(info);
        ASSERT_NE(window, nullptr);
        SMessage drained;
        while (system.peekMessage(drained)) {
        }
    }

    std::vector<SMessage> drain() {
        std::vector<SMessage> out;
        SMessage m;
        while (system.peekMessage(m)) {
            out.push_back(m);
        }
        return out;
    }

    void TearDown() override {
        window.reset();
        system.shutdown();
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    }

    CSdlWindowSystem system;
    std::unique_ptr<IWindow> window;
};

TEST_F(CSdlWindowSystemInputTest, FingersBecomeTouchMessagesInClientPixels) {
    SDL_Event e{};
    e.type = SDL_FINGERDOWN;
    e.tfinger.fingerId = 3;
    e.tfinger.x = 0.25f;
    e.tfinger.y = 0.5f;
    e.tfinger.windowID = window->getId();
    SDL_PushEvent(&e);
    e.type = SDL_FINGERUP;
    e.tfinger.x = 0.5f;
    SDL_PushEvent(&e);
    auto messages = drain();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, EMessage::TouchDown);
    EXPECT_EQ(messages[0].window, window->getId());
    EXPECT_EQ(messages[0].wParam, 3u);
    EXPECT_EQ(messages[0].lParam, makePointParam(160, 240));
    EXPECT_EQ(messages[1].message, EMessage::TouchUp);
    EXPECT_EQ(messages[1].lParam, makePointParam(320, 240));
}

TEST_F(CSdlWindowSystemInputTest, KeyMessagesNameModifiersWithoutTheirSide) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = window->getId();
    e.key.keysym.scancode = SDL_SCANCODE_RCTRL;
    SDL_PushEvent(&e);
    e.key.keysym.scancode = SDL_SCANCODE_LALT;
    e.key.keysym.mod = KMOD_LALT;
    SDL_PushEvent(&e);
    auto messages = drain();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, EMessage::KeyDown);
    EXPECT_EQ(messages[0].wParam, 0x11u);
    EXPECT_EQ(messages[1].message, EMessage::SysKeyDown);
    EXPECT_EQ(messages[1].wParam, 0x12u);
}

TEST_F(CSdlWindowSystemInputTest, WheelDeltasKeepTheirSizeAndTouchCopiesAreDropped) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = window->getId();
    e.wheel.preciseY = 0.25f;
    SDL_PushEvent(&e);
    e.wheel.preciseY = -1000.0f;  // beyond what a message carries
    SDL_PushEvent(&e);
    SDL_Event copy{};
    copy.type = SDL_MOUSEBUTTONDOWN;
    copy.button.which = SDL_TOUCH_MOUSEID;
    copy.button.button = SDL_BUTTON_LEFT;
    copy.button.windowID = window->getId();
    SDL_PushEvent(&copy);
    auto messages = drain();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(static_cast<int16_t>(highWord(messages[0].wParam)), 30);
    EXPECT_EQ(static_cast<int16_t>(highWord(messages[1].wParam)), -32768);
}

void pushWindowEvent(uint32_t window, uint8_t what, int data1, int data2) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = window;
    e.window.event = what;
    e.window.data1 = data1;
    e.window.data2 = data2;
    SDL_PushEvent(&e);
}

// The Sizing message of the drag the window manager reports, once the drag rests; the other messages
// that came meanwhile are added to others.
SMessage restingDrag(CSdlWindowSystem& system, std::vector<SMessage>& others) {
    const Uint32 start = SDL_GetTicks();
    SMessage m;
    while (SDL_GetTicks() - start < 5000) {
        while (system.peekMessage(m)) {
            if (m.message == EMessage::Sizing) {
                return m;
            }
            others.push_back(m);
        }
        SDL_Delay(10);
    }
    return SMessage();
}

// A window manager reports a frame drag as the window's new place, a move before the new size, step by
// step while the pointer moves. Once the drag rests, the window is offered the whole drag for correction:
// the edge that moved, and where the frame was before the drag.
TEST_F(CSdlWindowSystemInputTest, FrameDragsNameTheEdgeThatMoved) {
    const SRectEdges start = window->getOuterRect();
    const uint32_t id = window->getId();
    // The top-left corner dragged up and left, in two steps.
    for (int step = 1; step <= 2; ++step) {
        pushWindowEvent(id, SDL_WINDOWEVENT_MOVED, start.left - 15 * step, start.top - 10 * step);
        pushWindowEvent(id, SDL_WINDOWEVENT_SIZE_CHANGED, 640 + 15 * step, 480 + 10 * step);
        pushWindowEvent(id, SDL_WINDOWEVENT_RESIZED, 640 + 15 * step, 480 + 10 * step);
    }
    std::vector<SMessage> others;
    SMessage sizing = restingDrag(system, others);
    ASSERT_EQ(sizing.message, EMessage::Sizing);
    EXPECT_EQ(sizing.wParam, kEdgeTopLeft);
    EXPECT_EQ(sizing.previousRect, start);
    EXPECT_EQ(sizing.rect, (SRectEdges{start.left - 30, start.top - 20, start.right, start.bottom}));
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others[1].message, EMessage::Size);
    EXPECT_EQ(others[1].lParam, makePointParam(670, 500));

    // Moved by its title bar, then its right edge dragged: the right edge, from where the move left it.
    pushWindowEvent(id, SDL_WINDOWEVENT_MOVED, start.left + 100, start.top);
    EXPECT_TRUE(drain().empty()) << "a move alone is no drag";
    pushWindowEvent(id, SDL_WINDOWEVENT_SIZE_CHANGED, 700, 500);
    pushWindowEvent(id, SDL_WINDOWEVENT_RESIZED, 700, 500);
    others.clear();
    sizing = restingDrag(system, others);
    ASSERT_EQ(sizing.message, EMessage::Sizing);
    EXPECT_EQ(sizing.wParam, kEdgeRight);
    EXPECT_EQ(sizing.previousRect,
              (SRectEdges{start.left + 100, start.top, start.left + 770, start.top + 500}));
    EXPECT_EQ(sizing.rect, (SRectEdges{start.left + 100, start.top, start.left + 800, start.top + 500}));
}

// A window manager that frames the window tells a step of a drag in two reports: the client's new size with
// the place it had, then the frame's new place alone. Whether both come in one look at the queue or in two
// depends only on how busy the machine is; the drag offered for correction is the same either way.
TEST_F(CSdlWindowSystemInputTest, AMoveThatFollowsTheNewSizeBelongsToTheDrag) {
    const SRectEdges start = window->getOuterRect();
    const uint32_t id = window->getId();
    for (bool apart : {false, true}) {
        SCOPED_TRACE(apart ? "in two looks" : "in one look");
        const SRectEdges from = window->getOuterRect();
        const int width = from.right - from.left, height = from.bottom - from.top;
        pushWindowEvent(id, SDL_WINDOWEVENT_RESIZED, width + 30, height + 20);
        if (apart) {
            drain();
        }
        pushWindowEvent(id, SDL_WINDOWEVENT_MOVED, from.left - 30, from.top - 20);
        std::vector<SMessage> others;
        SMessage sizing = restingDrag(system, others);
        ASSERT_EQ(sizing.message, EMessage::Sizing);
        EXPECT_EQ(sizing.wParam, kEdgeTopLeft);
        EXPECT_EQ(sizing.previousRect, from);
        EXPECT_EQ(sizing.rect, (SRectEdges{from.left - 30, from.top - 20, from.right, from.bottom}));
        // The window takes the place the drag left it in; the next drag starts there.
        window->setOuterRect(sizing.rect);
        drain();
    }
    EXPECT_EQ(window->getOuterRect(), (SRectEdges{start.left - 60, start.top - 40, start.right, start.bottom}));
}

}  // namespace
}  // namespace velmora
