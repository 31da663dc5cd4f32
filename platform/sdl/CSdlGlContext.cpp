/*
 * Owns one OpenGL 3.3 core context made for an SDL window that has the OpenGL flag. It releases
 * the context either through destroy or when the window itself is destroyed, via a destroy
 * listener it registers on the window under its own address. create releases any earlier context
 * first, so calling it twice leaves only the newer one. While no context exists, the other methods
 * do nothing or report failure, where true means failure.
 */
#include "platform/sdl/CSdlGlContext.h"

#include <SDL.h>

#include <cstdio>

#include "platform/sdl/CSdlWindow.h"

namespace velmora {

CSdlGlContext::~CSdlGlContext() {
    destroy();
}

bool CSdlGlContext::create(IWindow& target) {
    destroy();
    auto* sdlWindow = dynamic_cast<CSdlWindow*>(&target);
    // Windows of other backends, or SDL windows created without OpenGL, cannot carry a context, so
    // this fails with nothing held.
    if (sdlWindow == nullptr || (SDL_GetWindowFlags(sdlWindow->getSdlWindow()) & SDL_WINDOW_OPENGL) == 0) {
        return true;
    }
    // These attributes are read by the next SDL_GL_CreateContext, so they must be set before it.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GLContext made = SDL_GL_CreateContext(sdlWindow->getSdlWindow());
    if (made == nullptr) {
        std::fprintf(stderr, "velmora: no OpenGL 3.3 context: %s\n", SDL_GetError());
        return true;
    }
    owner = sdlWindow;
    window = sdlWindow->getSdlWindow();
    context = made;
    owner->setDestroyListener(this, [this] { onWindowDestroyed(); });
    return false;
}

void CSdlGlContext::destroy() {
    if (owner != nullptr) {
        owner->setDestroyListener(this, nullptr);
    }
    onWindowDestroyed();
}

void CSdlGlContext::onWindowDestroyed() {
    if (context != nullptr) {
        // Unbinding first keeps the thread from holding a deleted context as its current one.
        if (SDL_GL_GetCurrentContext() == context) {
            SDL_GL_MakeCurrent(window, nullptr);
        }
        SDL_GL_DeleteContext(context);
    }
    context = nullptr;
    window = nullptr;
    owner = nullptr;
}

bool CSdlGlContext::makeCurrent() {
    if (context == nullptr) {
        return true;
    }
    if (SDL_GL_GetCurrentContext() == context && SDL_GL_GetCurrentWindow() == window) {
        return false;
    }
    return SDL_GL_MakeCurrent(window, context) != 0;
}

void CSdlGlContext::swapBuffers() {
    if (context != nullptr) {
        SDL_GL_SwapWindow(window);
    }
}

bool CSdlGlContext::setSwapInterval(int interval) {
    return context == nullptr || SDL_GL_SetSwapInterval(interval) != 0;
}

void* CSdlGlContext::getProcAddress(const char* name) {
    return context != nullptr ? SDL_GL_GetProcAddress(name) : nullptr;
}

void CSdlGlContext::getDrawableSize(int& width, int& height) const {
    width = 0;
    height = 0;
    if (context != nullptr) {
        SDL_GL_GetDrawableSize(window, &width, &height);
    }
}

}  // namespace velmora
