/*
 * Keeps a stack of focus owners with the newest on top. The window system's text input is started
 * only when the stack grows from empty to one owner, and stopped only when it shrinks from some
 * owners to none.
 */
#include "graphics/ui/TextInputFocus.h"

#include <algorithm>
#include <vector>

#include "platform/IWindowSystem.h"

namespace velmora {

namespace {

// Main thread only, like the windows that deliver the messages.
std::vector<const void*>& owners() {
    static std::vector<const void*> stack;
    return stack;
}

}  // namespace

void takeTextInputFocus(const void* owner, IWindowSystem& system) {
    auto& stack = owners();
    // Taking the focus again moves the owner to the top instead of adding a duplicate, so a single
    // release always removes it.
    stack.erase(std::remove(stack.begin(), stack.end(), owner), stack.end());
    stack.push_back(owner);
    if (stack.size() == 1) {
        system.startTextInput();
    }
}

void releaseTextInputFocus(const void* owner, IWindowSystem& system) {
    auto& stack = owners();
    const size_t before = stack.size();
    stack.erase(std::remove(stack.begin(), stack.end(), owner), stack.end());
    if (before != 0 && stack.empty()) {
        system.stopTextInput();
    }
}

bool hasTextInputFocus(const void* owner) {
    return !owners().empty() && owners().back() == owner;
}

}  // namespace velmora
