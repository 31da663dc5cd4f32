/*
 * Fakes a GL context for tests: create succeeds only when allowCreate is set, with true meaning
 * failure, and getProcAddress records each name but finds none.
 */
#include "platform/null/CNullGlContext.h"

#include "platform/IWindow.h"

namespace velmora {

bool CNullGlContext::create(IWindow& target) {
    if (!allowCreate) {
        return true;
    }
    created = true;
    window = &target;
    return false;
}

bool CNullGlContext::setSwapInterval(int interval) {
    if (!created) {
        return true;
    }
    swapInterval = interval;
    return false;
}

void* CNullGlContext::getProcAddress(const char* name) {
    procNames.emplace_back(name);
    return nullptr;
}

void CNullGlContext::getDrawableSize(int& width, int& height) const {
    width = 0;
    height = 0;
    // Sizes follow the window's client area, and stay 0 by 0 without a context.
    if (created && window != nullptr) {
        window->getClientSize(width, height);
    }
}

}  // namespace velmora
