#include "graphics/CSoftwareRenderer.h"

#include "graphics/PixelRoutines.h"
#include "graphics/layer/CLayer.h"
#include "platform/IWindow.h"

namespace velmora {

CSoftwareRenderer::CSoftwareRenderer() : renderTarget(this) {
    type = kSurfaceRgb;
}

bool CSoftwareRenderer::initialize(IWindow* newWindow) {
    window = newWindow;
    if (window == nullptr) {
        return true;
    }
    int clientWidth = 0, clientHeight = 0;
    window->getClientSize(clientWidth, clientHeight);
    if (clientWidth < 1 || clientHeight < 1) {
        if (!window->isMinimized()) {
            return true;
        }
        window->restore();
        window->getClientSize(clientWidth, clientHeight);
        if (clientWidth < 1 || clientHeight < 1) {
            return true;
        }
    }
    return create(clientWidth, clientHeight, kSurfaceRgb, 0);
}

void CSoftwareRenderer::captureScreen(std::shared_ptr<ISurface> target) {
    if (target == nullptr || target->create(width, height, kSurfaceRgb, 0)) {
        return;
    }
    SBlitRect whole;
    whole.width = width;
    whole.height = height;
    whole.valid = true;
    blitCopy(*target, *this, whole);
}

std::shared_ptr<ISurface> CSoftwareRenderer::createSurface() {
    return makeSurface();
}

std::shared_ptr<ILayer> CSoftwareRenderer::createLayer() {
    return std::make_shared<CLayer>(shared_from_this());
}

std::string CSoftwareRenderer::compileShader(const std::string&, const std::string&) {
    return std::string();
}

bool CSoftwareRenderer::presentRect(const TRect<int>& destination, const TRect<int>& source) {
    const uint8_t* first = getLine(0);
    if (window == nullptr || first == nullptr) {
        return true;
    }
    // The back buffer placed so that the source block lands on the destination, then both cut to the
    // buffer's bounds (the window's client area has the same size).
    const TRect<int> bounds(0, 0, width, height);
    const TRect<int> placement(destination.getLeft() - source.getLeft(),
                               destination.getTop() - source.getTop(), width, height);
    const TRect<int> destinationClip(destination.getLeft(), destination.getTop(), destination.getWidth(),
                                     destination.getHeight());
    const SBlitRect blit = clipBlit(placement, bounds, &source, &destinationClip);
    if (!blit.valid) {
        return true;
    }
    const uint8_t* start =
        first + static_cast<size_t>(blit.srcY) * getPitch() + static_cast<size_t>(blit.srcX) * 4;
    window->presentPixels(reinterpret_cast<const uint32_t*>(start), getPitch(), blit.width, blit.height,
                          blit.dstX, blit.dstY);
    return false;
}

void CSoftwareRenderer::presentAll() {
    const uint8_t* first = getLine(0);
    if (window == nullptr || first == nullptr) {
        return;
    }
    window->presentPixels(reinterpret_cast<const uint32_t*>(first), getPitch(), width, height, 0, 0);
}

}  // namespace velmora
