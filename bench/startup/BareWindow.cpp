// The start-up reference: a 960 x 540 window with an OpenGL 3.3 context that draws one cleared frame and ends,
// made through the engine's own platform layer with nothing else. bench/startup/startup.py runs it
// beside the engine to show what opening a window and a context costs here.
#include <cstdio>

#include "graphics/gl/GlApi.h"
#include "platform/CPlatformFactory.h"
#include "platform/IGlContext.h"
#include "platform/IWindowSystem.h"

int main() {
    using namespace velmora;
    auto windows = CPlatformFactory::createWindowSystem();
    if (windows->initialize()) {
        return 1;
    }
    SWindowCreateInfo info;
    info.clientWidth = 960;
    info.clientHeight = 540;
    info.title = "reference";
    auto window = windows->createWindow(info);
    auto context = CPlatformFactory::createGlContext();
    SGlApi gl;
    std::string missing;
    if (window == nullptr || context->create(*window) || gl.load(*context, missing)) {
        std::fprintf(stderr, "no OpenGL 3.3 context\n");
        return 1;
    }
    gl.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    context->swapBuffers();
    gl.Finish();
    context->destroy();
    window.reset();
    windows->shutdown();
    return 0;
}
