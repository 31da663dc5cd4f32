#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <list>
#include <sstream>

#include "graphics/CSoftwareLayerDrawing.h"
#include "graphics/CSoftwareRenderer.h"
#include "platform/null/CNullWindowSystem.h"
#include "tests/graphics/GlTestSupport.h"

namespace velmora {
namespace {

// The software renderer is the reference of what layers look like: the same small scene drawn by both
// renderers must agree within a few levels per channel. The integer blends of the software path round
// differently from the GPU's float maths, and its resampler places texels half a texel apart from the GPU's
// sampler, so pixels along the edges of a turned layer and of the colour blocks inside it are left out.
// Inside the turned layer the resampler's truncated weights lose up to two levels of colour and of alpha
// before blending, and a layer composed in an offscreen target is rounded twice (into the target, then onto
// the screen), hence wider tolerances there.

constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr int kTolerance = 4;
constexpr int kResampledTolerance = 8;
constexpr int kTwiceComposedTolerance = 6;

using PixelFunction = std::function<uint32_t(int x, int y)>;

struct SSceneLayer {
    int width;
    int height;
    ESurfaceType type;
    PixelFunction pixels;
    ELayerMode mode;
    float alpha;
    CMatrix2D world;
    PixelFunction mask;  // empty: no mask
    uint32_t transparentColor;
};

CMatrix2D at(float x, float y) {
    return CMatrix2D(1, 0, x, 0, 1, y);
}

PixelFunction flat(uint32_t value) {
    return [value](int, int) { return value; };
}

// A turn by degrees and a scale about the centre of a size x size layer placed with its centre at (cx, cy).
CMatrix2D turned(float degrees, float scale, float size, float cx, float cy) {
    const float radians = degrees / 180.0f * 3.1415927f;
    const float c = std::cos(radians) * scale;
    const float s = std::sin(radians) * scale;
    const float half = size / 2;
    return CMatrix2D(c, -s, cx - (c * half - s * half), s, c, cy - (s * half + c * half));
}

const CMatrix2D kTurn = turned(30, 0.8f, 32, 76, 46);

std::vector<SSceneLayer> sceneLayers() {
    const auto blocks = [](int x, int y) {
        static const uint32_t colours[] = {0x00C03020, 0x0020A0C0, 0x00F0E0D0,
                                           0x00406080, 0x00808000, 0x00102040};
        return colours[(x / 16 + (y / 16) * 3) % 6];
    };
    const auto quadrants = [](int x, int y) {
        static const uint32_t colours[] = {0xE0FF2020, 0xE020FF20, 0xE02020FF, 0xE0FFFF20};
        return colours[(x / 16) + 2 * (y / 16)];
    };
    const auto keyed = [](int x, int y) { return ((x / 3 + y / 3) % 2) != 0 ? 0x0000FF00u : 0x002040C0u; };
    const auto ramp = [](int x, int) { return static_cast<uint32_t>(x * 255 / 19); };
    return {
        {kWidth, kHeight, kSurfaceRgb, blocks, kLayerModeNormal, 1.0f, at(0, 0), {}, 0},
        {20, 12, kSurfaceArgb, flat(0xFFFFE000), kLayerModeNormal, 1.0f, at(30, 44), ramp, 0},
        {20, 14, kSurfaceArgb, flat(0x80FF4020), kLayerModeNormal, 0.75f, at(4, 4), {}, 0},
        {20, 14, kSurfaceArgb, flat(0xC04080FF), kLayerModeAdd, 1.0f, at(28, 4), {}, 0},
        {20, 14, kSurfaceRgb, flat(0x00C08040), kLayerModeMultiply, 0.6f, at(52, 4), {}, 0},
        {14, 14, kSurfaceArgb, flat(0xA0406080), kLayerModeMultiply, 1.0f, at(76, 4), {}, 0},
        {20, 14, kSurfaceArgb, flat(0xA0406080), kLayerModeScreen, 1.0f, at(4, 22), {}, 0},
        {20, 14, kSurfaceRgb, flat(0x00305070), kLayerModeScreen, 0.5f, at(28, 22), {}, 0},
        {20, 14, kSurfaceRgb, flat(0x0050A020), kLayerModeAdd, 0.4f, at(8, 40), {}, 0},
        {18, 18, kSurfaceRgb, keyed, kLayerModeColorKey, 1.0f, at(52, 22), {}, 0x00FF00},
        {32, 32, kSurfaceArgb, quadrants, kLayerModeNormal, 0.9f, kTurn, {}, 0},
    };
}

std::shared_ptr<ISurface> makeLayerSurface(IGraphicsRenderer& renderer, int width, int height,
                                           ESurfaceType type, const PixelFunction& pixels) {
    auto surface = renderer.createSurface();
    EXPECT_FALSE(surface->create(width, height, type, 0));
    surface->lock();
    for (int y = 0; y < height; ++y) {
        uint8_t* row = surface->getLine(y);
        for (int x = 0; x < width; ++x) {
            const uint32_t value = pixels(x, y);
            if (type == kSurfaceAlpha8) {
                row[x] = static_cast<uint8_t>(value);
            } else {
                std::memcpy(row + x * 4, &value, 4);
            }
        }
    }
    return surface;
}

// Draws layers through one renderer: the software one with a layer drawing per layer, the GPU one directly.
class CScenePainter {
public:
    CScenePainter(IGraphicsRenderer& renderer, CGpuRenderer* gpu) : renderer(renderer), gpu(gpu) {}

    void draw(const SLayerDrawState& layer, const CMatrix2D& world, float alpha, uint32_t changes) {
        if (gpu != nullptr) {
            gpu->drawLayer(layer, world, alpha, changes);
            return;
        }
        drawings.emplace_back();
        drawings.back().onMatrixChanged(world);
        drawings.back().draw(renderer, layer, world, alpha, changes);
    }

    void drawScene(const std::vector<SSceneLayer>& layers, size_t first = 0) {
        for (size_t i = first; i < layers.size(); ++i) {
            const SSceneLayer& scene = layers[i];
            SLayerDrawState layer;
            layer.surface = makeLayerSurface(renderer, scene.width, scene.height, scene.type, scene.pixels);
            if (scene.mask) {
                layer.mask =
                    makeLayerSurface(renderer, scene.width, scene.height, kSurfaceAlpha8, scene.mask);
            }
            layer.layerMode = scene.mode;
            layer.transparentColor = scene.transparentColor;
            // A new layer carries its position and content changes; the colour-key mode its key bit.
            draw(layer, scene.world, scene.alpha, scene.mode == kLayerModeColorKey ? 0x35u : 0x05u);
            keep.push_back(layer.surface);
        }
    }

    IGraphicsRenderer& renderer;
    CGpuRenderer* gpu;
    std::list<CSoftwareLayerDrawing> drawings;
    std::vector<std::shared_ptr<ISurface>> keep;
};

// Where the pixel's centre falls in the turned layer's own pixels.
void turnedLayerPoint(int x, int y, float& u, float& v) {
    kTurn.inverse().transformPoint(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, u, v);
}

// Whether the pixel lies where the two resamplers may rightly differ: near an edge of the turned layer or
// of one of its colour blocks.
bool nearTurnedEdges(int x, int y) {
    float u = 0, v = 0;
    turnedLayerPoint(x, y, u, v);
    const float band = 2.0f;
    if (u < -band || u > 32 + band || v < -band || v > 32 + band) {
        return false;
    }
    for (float line : {0.0f, 16.0f, 32.0f}) {
        if (std::fabs(u - line) < band || std::fabs(v - line) < band) {
            return true;
        }
    }
    return false;
}

int toleranceAt(int x, int y, int tolerance) {
    float u = 0, v = 0;
    turnedLayerPoint(x, y, u, v);
    return u >= 0 && u <= 32 && v >= 0 && v <= 32 ? kResampledTolerance : tolerance;
}

// Compares the colour channels of two captures; returns a description of the worst pixels beyond the
// tolerance, empty when they agree.
std::string compareCaptures(ISurface& reference, ISurface& gpu, int baseTolerance, int& compared) {
    std::ostringstream out;
    int failures = 0;
    compared = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (nearTurnedEdges(x, y)) {
                continue;
            }
            ++compared;
            const int tolerance = toleranceAt(x, y, baseTolerance);
            const uint32_t a = reference.getPixel({x, y});
            const uint32_t b = gpu.getPixel({x, y});
            for (int shift : {0, 8, 16}) {
                const int difference =
                    std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
                if (difference > tolerance) {
                    if (++failures <= 8) {
                        out << std::hex << "(" << std::dec << x << "," << y << ") software " << std::hex
                            << (a & 0xFFFFFF) << " gpu " << (b & 0xFFFFFF) << "\n";
                    }
                    break;
                }
            }
        }
    }
    if (failures > 0) {
        out << failures << " pixels differ";
    }
    return out.str();
}

class RendererReferenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gpu.start(kWidth, kHeight)) {
            GTEST_SKIP() << "no OpenGL 3.3 core context here: only the software half could run";
        }
        SWindowCreateInfo info;
        info.clientWidth = kWidth;
        info.clientHeight = kHeight;
        window = nullWindows.createWindow(info);
        software = std::make_shared<CSoftwareRenderer>();
        ASSERT_FALSE(software->initialize(window.get()));
        gpu.renderer->beginScene();
        gpu.renderer->clear();
        software->beginScene();
        software->clear();
    }

    void expectSameCaptures(int tolerance) {
        auto reference = software->createSurface();
        software->captureScreen(reference);
        auto drawn = makeSurface();
        gpu.renderer->captureScreen(drawn);
        int compared = 0;
        EXPECT_EQ(compareCaptures(*reference, *drawn, tolerance, compared), "");
        EXPECT_GT(compared, kWidth * kHeight * 9 / 10) << "most of the scene is compared";
    }

    testing::CGlTestRenderer gpu;
    CNullWindowSystem nullWindows;
    std::unique_ptr<IWindow> window;
    std::shared_ptr<CSoftwareRenderer> software;
};

TEST_F(RendererReferenceTest, ModesAlphaColourKeyMaskAndTransformOnTheScreen) {
    CScenePainter reference(*software, nullptr);
    CScenePainter drawn(*gpu.renderer, gpu.renderer.get());
    const auto layers = sceneLayers();
    reference.drawScene(layers);
    drawn.drawScene(layers);
    expectSameCaptures(kTolerance);
}

TEST_F(RendererReferenceTest, TheSameLayersComposedInAnAlphaTargetFirst) {
    // Everything but the background goes into a transparent offscreen target, which is then drawn over
    // the background: the alpha-target blends of both renderers, and reading back what the target holds.
    const auto layers = sceneLayers();
    // Under the blending layers the target holds blocks of partial alpha, so that every alpha-target blend
    // meets colour below it.
    std::vector<SSceneLayer> inner = layers;
    inner[0].type = kSurfaceArgb;
    const PixelFunction opaqueBlocks = layers[0].pixels;
    inner[0].pixels = [opaqueBlocks](int x, int y) {
        static const uint32_t alphas[] = {0xFF, 0xA0, 0x60, 0xE0};
        return (opaqueBlocks(x, y) & 0xFFFFFF) | alphas[(x / 8 + y / 8) % 4] << 24;
    };
    std::vector<std::shared_ptr<ISurface>> targets;
    for (CScenePainter* painter :
         {new CScenePainter(*software, nullptr), new CScenePainter(*gpu.renderer, gpu.renderer.get())}) {
        std::unique_ptr<CScenePainter> owned(painter);
        IGraphicsRenderer& renderer = painter->renderer;
        auto target = renderer.createSurface();
        ASSERT_FALSE(target->create(kWidth, kHeight, kSurfaceArgb, kSurfaceRenderTarget));
        renderer.setRenderTarget(target.get());
        renderer.setClearPending(true);
        painter->drawScene(inner);
        renderer.setRenderTarget(nullptr);
        painter->drawScene({layers[0]});
        SLayerDrawState composed;
        composed.surface = target;
        painter->draw(composed, at(0, 0), 1.0f, 5);
        targets.push_back(target);
    }
    expectSameCaptures(kTwiceComposedTolerance);
}

}  // namespace
}  // namespace velmora
