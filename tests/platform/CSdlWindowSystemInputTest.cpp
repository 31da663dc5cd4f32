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

}  // namespace
}  // namespace velmora
