#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/CInputBase.h"
#include "graphics/CSoftwareRenderer.h"
#include "graphics/layer/CLayer.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "platform/null/CNullWindowSystem.h"

namespace velmora::testing {

// A software renderer over a null window of the given size, layers on it and input the test drives.
class CLayerScene {
public:
    CLayerScene(int width = 64, int height = 48) {
        SWindowCreateInfo info;
        info.clientWidth = width;
        info.clientHeight = height;
        window = windows.createWindow(info);
        renderer = std::make_shared<CSoftwareRenderer>();
        EXPECT_FALSE(renderer->initialize(window.get()));
    }

    std::shared_ptr<ISurface> solid(int width, int height, ESurfaceType type, uint32_t value) {
        auto surface = renderer->createSurface();
        EXPECT_FALSE(surface->create(width, height, type, 0));
        surface->fill(value);
        return surface;
    }

    // An image layer showing a solid surface at (x, y), driven by this scene's input.
    std::shared_ptr<CLayer> layer(int width, int height, ESurfaceType type, uint32_t value, float x = 0,
                                  float y = 0) {
        auto made = std::dynamic_pointer_cast<CLayer>(renderer->createLayer());
        made->setInput(&input);
        made->setSurface(solid(width, height, type, value));
        made->setLeft(x);
        made->setTop(y);
        return made;
    }

    std::shared_ptr<CVelmoraLayer> leaf(const std::shared_ptr<ILayer>& layer) {
        return std::make_shared<CVelmoraLayer>(renderer, nullptr, layer);
    }

    std::shared_ptr<CVelmoraLayer> group() { return std::make_shared<CVelmoraLayer>(renderer, nullptr); }

    // One frame of a tree: the update pass and the draw pass, each followed by clearing the changes.
    void frame(IDisplayObject& root, const CMatrix2D& view = CMatrix2D()) {
        input.update(now += 16);
        root.update(view, 1.0f);
        root.clearChangeFlags();
        renderer->clear();
        root.draw(view, 1.0f);
        root.clearChangeFlags();
    }

    uint32_t pixel(int x, int y) { return renderer->getPixel({x, y}) & 0xFFFFFF; }

    CNullWindowSystem windows;
    std::unique_ptr<IWindow> window;
    std::shared_ptr<CSoftwareRenderer> renderer;
    CInputBase input;
    uint32_t now = 1000;
};

}  // namespace velmora::testing
