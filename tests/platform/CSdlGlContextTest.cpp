/*
 * Tests CSdlGlContext on a hidden window of SDL's offscreen driver, the null context and window,
 * and pixel presentation without any context. Before each test the fixture starts the window
 * system and makes a 96 x 64 window. After each test it destroys the context, then the window,
 * then the system. The GL tests create the context themselves and skip where creation fails.
 * initialize, create, makeCurrent and presentPixels all return true on failure, so EXPECT_FALSE
 * marks success.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/null/CNullGlContext.h"
#include "platform/null/CNullWindowSystem.h"
#include "platform/sdl/CSdlGlContext.h"
#include "platform/sdl/CSdlWindowSystem.h"
#include "tests/support/GlDriverResident.h"

namespace velmora {
namespace {

// A context on SDL's offscreen driver (Mesa through EGL, no display); skipped where the machine has none.
class CSdlGlContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Override priority keeps an SDL_VIDEODRIVER environment setting from choosing another
        // driver; TearDown resets the hint so later tests choose their own.
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
        // TearDown still runs after a skip here, so shutdown and window.reset then meet a system
        // that did not start and a null window.
        if (system.initialize()) {
            GTEST_SKIP() << "no SDL offscreen video";
        }
        SWindowCreateInfo info;
        // The first test checks that the drawable reports exactly this client size.
        info.clientWidth = 96;
        info.clientHeight = 64;
        info.visible = false;
        window = system.createWindow(info);
        ASSERT_NE(window, nullptr);
        // A GL window loads the driver already.
        testing::keepGlDriverLoaded();
    }

    void TearDown() override {
        // destroy also runs here when create failed or never ran.
        context.destroy();
        window.reset();
        system.shutdown();
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    }

    CSdlWindowSystem system;
    std::unique_ptr<IWindow> window;
    CSdlGlContext context;
};

TEST_F(CSdlGlContextTest, MakesACurrentContextThatOffersGlFunctions) {
    // create returns true on failure, which skips the test rather than failing it.
    if (context.create(*window)) {
        GTEST_SKIP() << "no OpenGL 3.3 core context on this machine";
    }
    EXPECT_FALSE(context.makeCurrent());
    using GetString = const unsigned char* (*)(unsigned);
    // Functions are looked up through the context; the address is cast to a signature that matches
    // glGetString.
    auto getString = reinterpret_cast<GetString>(context.getProcAddress("glGetString"));
    ASSERT_NE(getString, nullptr);
    const unsigned kVersion = 0x1F02;
    // The version string begins with major, dot, minor, so index 0 holds the major digit and index
    // 2 the minor digit.
    std::string version = reinterpret_cast<const char*>(getString(kVersion));
    ASSERT_GE(version.size(), 3u);
    // Passes for 3.3 or later: "4.1" passes by its first digit and "3.3" by its third, while "3.2"
    // fails.
    EXPECT_TRUE(version[0] > '3' || (version[0] == '3' && version[2] >= '3')) << version;
    EXPECT_NE(context.getProcAddress("glCreateProgram"), nullptr);
    int width = 0, height = 0;
    context.getDrawableSize(width, height);
    EXPECT_EQ(width, 96);
    EXPECT_EQ(height, 64);
    // Swapping is only called here; nothing about its effect is checked.
    context.swapBuffers();

    context.destroy();
    // After destroy every query reports no context: makeCurrent fails, no address comes back, and
    // the width reads 0.
    EXPECT_TRUE(context.makeCurrent());
    EXPECT_EQ(context.getProcAddress("glGetString"), nullptr);
    context.getDrawableSize(width, height);
    EXPECT_EQ(width, 0);
}

TEST_F(CSdlGlContextTest, TheContextGoesWithItsWindow) {
    if (context.create(*window)) {
        GTEST_SKIP() << "no OpenGL 3.3 core context on this machine";
    }
    // The window goes while the context remains; the context then must not become current or give
    // functions, yet swapBuffers and destroy are still called on it.
    window.reset();
    EXPECT_TRUE(context.makeCurrent());
    EXPECT_EQ(context.getProcAddress("glClear"), nullptr);
    context.swapBuffers();
    context.destroy();
}

TEST_F(CSdlGlContextTest, AWindowOfAnotherBackendGetsNoContext) {
    CNullWindowSystem nullSystem;
    SWindowCreateInfo info;
    info.clientWidth = 10;
    info.clientHeight = 10;
    auto nullWindow = nullSystem.createWindow(info);
    // A window from the null backend is refused, and with no context made, makeCurrent fails too.
    EXPECT_TRUE(context.create(*nullWindow));
    EXPECT_TRUE(context.makeCurrent());
}

TEST_F(CSdlGlContextTest, PixelsReachTheWindowWithoutAContext) {
    // The software renderer's way to the screen, on a window made for GL.
    std::vector<uint32_t> block(4 * 3, 0xFF112233u);
    // Rows are 4 words wide, so index 5 is column 1 of row 1; placed at (10, 20), it lands at (11,
    // 21).
    block[5] = 0xFFA0B0C0u;  // (1, 1)
    // The arguments are pixels, the row pitch in bytes (4 words of 4 bytes), width, height, and
    // the client position.
    ASSERT_FALSE(window->presentPixels(block.data(), 4 * 4, 4, 3, 10, 20));
    auto* sdlWindow = SDL_GetWindowFromID(window->getId());
    SDL_Surface* shown = SDL_GetWindowSurface(sdlWindow);
    ASSERT_NE(shown, nullptr);
    auto readPixel = [&](int x, int y) {
        uint32_t raw = 0;
        // Four bytes per pixel are assumed; the row step comes from the surface's own pitch.
        std::memcpy(&raw, static_cast<uint8_t*>(shown->pixels) + y * shown->pitch + x * 4, 4);
        uint8_t r = 0, g = 0, b = 0;
        // SDL_GetRGB decodes by the surface's format, so the check holds whatever the channel
        // order, and alpha is dropped.
        SDL_GetRGB(raw, shown->format, &r, &g, &b);
        return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
    };
    EXPECT_EQ(readPixel(10, 20), 0x112233u);
    EXPECT_EQ(readPixel(11, 21), 0xA0B0C0u);
    // A block wholly outside the client area shows nothing.
    EXPECT_TRUE(window->presentPixels(block.data(), 16, 4, 3, 500, 0));
}

TEST(CNullGlContextTest, FailsUnlessAllowedAndOffersNoFunctions) {
    CNullWindowSystem system;
    SWindowCreateInfo info;
    info.clientWidth = 30;
    info.clientHeight = 20;
    auto window = system.createWindow(info);
    CNullGlContext context;
    // Creation fails until allowCreate is set, and makeCurrent fails while no context has been
    // created.
    EXPECT_TRUE(context.create(*window));
    EXPECT_TRUE(context.makeCurrent());
    context.allowCreate = true;
    ASSERT_FALSE(context.create(*window));
    EXPECT_FALSE(context.makeCurrent());
    EXPECT_EQ(context.getProcAddress("glClear"), nullptr);
    int width = 0, height = 0;
    context.getDrawableSize(width, height);
    EXPECT_EQ(width, 30);
    EXPECT_EQ(height, 20);
}

TEST(CNullWindowTest, PresentedPixelsAreKeptAndCutAtTheClientEdges) {
    CNullWindowSystem system;
    SWindowCreateInfo info;
    info.clientWidth = 4;
    info.clientHeight = 3;
    auto window = system.createWindow(info);
    auto* shown = system.findWindow(window->getId());
    // A 3 x 2 block with a row gap of one word, placed so that its right column and bottom row fall off.
    std::vector<uint32_t> block = {1, 2, 3, 99, 4, 5, 6, 99};
    // A pitch of 16 bytes is four words, so each row's 99 is skipped. At (2, 2) in a 4 x 3 client
    // only row 2, columns 2 and 3 fit: values 1 and 2 go to indices 2*4+2 = 10 and 11.
    EXPECT_FALSE(window->presentPixels(block.data(), 16, 3, 2, 2, 2));
    std::vector<uint32_t> expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2};
    EXPECT_EQ(shown->shownPixels, expected);
    EXPECT_EQ(shown->presentCount, 1);
    // At x = -3 the three columns cover -3 to -1, all left of the client, so nothing is shown and
    // the call reports failure.
    EXPECT_TRUE(window->presentPixels(block.data(), 16, 3, 2, -3, 0));
}

}  // namespace
}  // namespace velmora
