// A request about a window that has gone, on a real X display (as a window that another program destroyed
// while a frame draws into it): the window system lets the error pass (BadWindow, BadDrawable) and tells the
// first of the run on standard error. Skipped when no X display can be opened.
#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/CPlatformFactory.h"
// Last: the X headers it brings define macros that other headers use as names.
#include <SDL_syswm.h>

namespace velmora {
namespace {

// A window id that no client of a fresh server owns.
constexpr unsigned long kGoneWindow = 0x1fffffff;

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

TEST(X11WindowErrors, AGoneWindowIsLetPassAndToldOnce) {
    setenv("SDL_VIDEODRIVER", "x11", 1);
    std::unique_ptr<IWindowSystem> windows = CPlatformFactory::createWindowSystem();
    if (windows->initialize()) {
        GTEST_SKIP() << "no X display";
    }
    SDL_Window* window = SDL_CreateWindow("errors", 0, 0, 16, 16, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    // The library SDL loaded, as the window system takes it.
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(xlib, nullptr);
    auto mapWindow = reinterpret_cast<int (*)(Display*, Window)>(dlsym(xlib, "XMapWindow"));
    auto sync = reinterpret_cast<int (*)(Display*, Bool)>(dlsym(xlib, "XSync"));
    using TGetGeometry = Status (*)(Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*, unsigned*,
                                    unsigned*);
    auto getGeometry = reinterpret_cast<TGetGeometry>(dlsym(xlib, "XGetGeometry"));
    ASSERT_NE(mapWindow, nullptr);
    ASSERT_NE(sync, nullptr);
    ASSERT_NE(getGeometry, nullptr);

    ::testing::internal::CaptureStderr();
    // Each answered with BadWindow: had the error reached Xlib's default handler, the process would end.
    for (int i = 0; i < 3; ++i) {
        mapWindow(info.info.x11.display, kGoneWindow);
        sync(info.info.x11.display, False);
    }
    // A drawable's request is answered with BadDrawable, let pass as well.
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    EXPECT_EQ(getGeometry(info.info.x11.display, kGoneWindow, &root, &x, &y, &width, &height, &border, &depth), 0);
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(told, "named a window that no longer exists (0x1fffffff)"), 1u) << told;
    EXPECT_EQ(countOf(told, "\n"), 1u) << told;

    dlclose(xlib);
    SDL_DestroyWindow(window);
    windows->shutdown();
}

}  // namespace
}  // namespace velmora
