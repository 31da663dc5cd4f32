#pragma once

#include <string>
#include <vector>

#include "platform/IGlContext.h"

namespace velmora {

// The null backend has no GL: create fails unless a test says otherwise, and a context that was allowed to
// exist offers no functions, so a renderer built on it gives up at once. It records what was asked.
class CNullGlContext : public IGlContext {
public:
    bool create(IWindow& window) override;
    void destroy() override { created = false; }
    bool makeCurrent() override { return !created; }
    void swapBuffers() override { ++swapCount; }
    bool setSwapInterval(int interval) override;
    void* getProcAddress(const char* name) override;
    void getDrawableSize(int& width, int& height) const override;

    bool allowCreate = false;
    bool created = false;
    IWindow* window = nullptr;
    int swapCount = 0;
    int swapInterval = 0;
    std::vector<std::string> procNames;  // every name asked of getProcAddress
};

}  // namespace velmora
