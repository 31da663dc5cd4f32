#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "graphics/gl/CGpuRenderer.h"
#include "platform/CPlatformFactory.h"
#include "tests/support/GlDriverResident.h"

namespace velmora::testing {

// A GPU renderer on a hidden window of the real backend. Tests run with SDL's offscreen driver (Mesa
// through EGL, no display); where no GL 3.3 context can be had, start() reports it and the test skips.
class CGlTestRenderer {
public:
    // True when a renderer stands. It keeps its programs in cacheFolder (the user's cache by default).
    bool start(int width, int height, const std::string* cacheFolder = nullptr) {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        windows = CPlatformFactory::createWindowSystem();
        if (windows->initialize()) {
            return false;
        }
        SWindowCreateInfo info;
        info.clientWidth = width;
        info.clientHeight = height;
        info.visible = false;
        window = windows->createWindow(info);
        if (window == nullptr) {
            return false;
        }
        keepGlDriverLoaded();
        renderer = std::make_shared<CGpuRenderer>(CPlatformFactory::createGlContext());
        if (cacheFolder != nullptr) {
            renderer->setProgramCacheFolder(*cacheFolder);
        }
        if (renderer->initialize(window.get())) {
            renderer.reset();
            return false;
        }
        return true;
    }

    ~CGlTestRenderer() {
        renderer.reset();
        window.reset();
        if (windows != nullptr) {
            windows->shutdown();
        }
    }

    std::unique_ptr<IWindowSystem> windows;
    std::unique_ptr<IWindow> window;
    std::shared_ptr<CGpuRenderer> renderer;
};

}  // namespace velmora::testing
