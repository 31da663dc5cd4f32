/*
 * Checks the per-pixel blend and copy routines, clipBlit, tileSurface and scaleSurface against
 * values worked out by hand. routines() puts the blend routines behind one signature keyed by
 * name, so each kBlendCases row can run its routine on a pair of one-pixel ARGB surfaces. The
 * other tests build small surfaces, fill them with fill or write rows through getLine after lock,
 * then read them back with getPixel. The cases cover rounding edges of the formulas, colour keys,
 * blocks at offsets on odd sizes, blocks that do not fit, clipping by both rectangles, tiling, and
 * scaling, including reduction through halvings.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <string>

#include "graphics/CSurface.h"
#include "graphics/PixelRoutines.h"

namespace velmora {
namespace {

using Routine = std::function<void(ISurface&, ISurface&, const SBlitRect&, int)>;

// Routines without an opacity are wrapped in lambdas that drop the int. Routines that already take
// (target, source, block, opacity) are stored as they are. The table is a function-local static,
// so it is built once, on first use.
const std::map<std::string, Routine>& routines() {
    static const std::map<std::string, Routine> table = {
        {"Alpha", [](ISurface& d, ISurface& s, const SBlitRect& b, int) { blitAlpha(d, s, b); }},
        {"OpaqueToAlpha",
         [](ISurface& d, ISurface& s, const SBlitRect& b, int) { blitOpaqueToAlpha(d, s, b); }},
        {"OpaqueOpacityToAlpha", blitOpaqueOpacityToAlpha},
        {"AlphaToAlpha",
         [](ISurface& d, ISurface& s, const SBlitRect& b, int) { blitAlphaToAlpha(d, s, b); }},
        {"AlphaOpacityToAlpha", blitAlphaOpacityToAlpha},
        {"AddOpaqueOpacityToAlpha", blitAddOpaqueOpacityToAlpha},
        {"AddAlphaToAlpha",
         [](ISurface& d, ISurface& s, const SBlitRect& b, int) { blitAddAlphaToAlpha(d, s, b); }},
        {"AddAlphaOpacityToAlpha", blitAddAlphaOpacityToAlpha},
        {"ScreenAlphaOpacity", blitScreenAlphaOpacity},
        {"ScreenOpaqueOpacityToAlpha", blitScreenOpaqueOpacityToAlpha},
        {"ScreenAlphaToAlpha",
         [](ISurface& d, ISurface& s, const SBlitRect& b, int) { blitScreenAlphaToAlpha(d, s, b); }},
        {"ScreenAlphaOpacityToAlpha", blitScreenAlphaOpacityToAlpha},
        {"MultiplyOpaqueOpacityToAlpha", blitMultiplyOpaqueOpacityToAlpha},
        {"MultiplyAlphaToAlpha",
         [](ISurface& d, ISurface& s, const SBlitRect& b, int) { blitMultiplyAlphaToAlpha(d, s, b); }},
        {"MultiplyAlphaOpacityToAlpha", blitMultiplyAlphaOpacityToAlpha},
    };
    return table;
}

// One blend case. routine must be a key of routines(), the pixels are 0xAARRGGBB, and each case
// runs on 1×1 ARGB surfaces.
struct SBlendCase {
    const char* routine;
    uint32_t source;
    uint32_t destination;
    int opacity;  // 255 for the routines without one
    uint32_t expected;
};

// Expected pixels worked out apart from this code (integer shifts floor, divisions by A / 255 in single
// precision truncated), for source and destination pairs that reach the edges of each formula: opaque over
// opaque, transparent over transparent, half alpha, opacity 1 and 254.
const SBlendCase kBlendCases[] = {
    {"Alpha", 0xFF000000, 0xFFFFFFFF, 255, 0xFF000000},
    {"Alpha", 0x80FF8040, 0xFF204060, 255, 0xFF8F6050},
    {"Alpha", 0x00123456, 0x00ABCDEF, 255, 0x00ABCDEF},
    {"Alpha", 0x40C0C0C0, 0x00102030, 255, 0x003C4854},
    {"Alpha", 0xFFFFFFFF, 0x80FFFFFF, 255, 0x80FFFFFF},
    {"Alpha", 0x01FF00FF, 0xFE00FF00, 255, 0xFE00FE00},
    {"Alpha", 0xC0336699, 0x60998877, 255, 0x604C6E90},
    {"OpaqueToAlpha", 0xFF000000, 0xFFFFFFFF, 255, 0xFF000000},
    {"OpaqueToAlpha", 0x80FF8040, 0xFF204060, 255, 0xFFFF8040},
    {"OpaqueToAlpha", 0x00123456, 0x00ABCDEF, 255, 0xFF123456},
    {"OpaqueToAlpha", 0x40C0C0C0, 0x00102030, 255, 0xFFC0C0C0},
    {"OpaqueToAlpha", 0xFFFFFFFF, 0x80FFFFFF, 255, 0xFFFFFFFF},
    {"OpaqueToAlpha", 0x01FF00FF, 0xFE00FF00, 255, 0xFFFF00FF},
    {"OpaqueToAlpha", 0xC0336699, 0x60998877, 255, 0xFF336699},
    {"OpaqueOpacityToAlpha", 0xFF000000, 0xFFFFFFFF, 128, 0xFE7E7E7E},
    {"OpaqueOpacityToAlpha", 0x80FF8040, 0xFF204060, 200, 0xFECD7146},
    {"OpaqueOpacityToAlpha", 0x00123456, 0x00ABCDEF, 100, 0x64113354},
    {"OpaqueOpacityToAlpha", 0x40C0C0C0, 0x00102030, 128, 0x80BFBFBF},
    {"OpaqueOpacityToAlpha", 0xFFFFFFFF, 0x80FFFFFF, 254, 0xFEFDFDFD},
    {"OpaqueOpacityToAlpha", 0x01FF00FF, 0xFE00FF00, 1, 0xFD00FC00},
    {"OpaqueOpacityToAlpha", 0xC0336699, 0x60998877, 77, 0x8F607387},
    {"AlphaToAlpha", 0xFF000000, 0xFFFFFFFF, 255, 0xFF000000},
    {"AlphaToAlpha", 0x80FF8040, 0xFF204060, 255, 0xFF8F604F},
    {"AlphaToAlpha", 0x00123456, 0x00ABCDEF, 255, 0x00ABCDEF},
    {"AlphaToAlpha", 0x40C0C0C0, 0x00102030, 255, 0x40C0C0C0},
    {"AlphaToAlpha", 0xFFFFFFFF, 0x80FFFFFF, 255, 0xFFFFFFFF},
    {"AlphaToAlpha", 0x01FF00FF, 0xFE00FF00, 255, 0xFE01FD01},
    {"AlphaToAlpha", 0xC0336699, 0x60998877, 255, 0xD73E6995},
    {"AlphaOpacityToAlpha", 0xFF000000, 0xFFFFFFFF, 128, 0xFE7F7F7F},
    {"AlphaOpacityToAlpha", 0x80FF8040, 0xFF204060, 200, 0xFE755852},
    {"AlphaOpacityToAlpha", 0x00123456, 0x00ABCDEF, 100, 0x00ABCDEF},
    {"AlphaOpacityToAlpha", 0x40C0C0C0, 0x00102030, 128, 0x20BFBFBF},
    {"AlphaOpacityToAlpha", 0xFFFFFFFF, 0x80FFFFFF, 254, 0xFEFCFCFC},
    {"AlphaOpacityToAlpha", 0x01FF00FF, 0xFE00FF00, 1, 0xFD00FD00},
    {"AlphaOpacityToAlpha", 0xC0336699, 0x60998877, 77, 0x836B7684},
    {"AddOpaqueOpacityToAlpha", 0xFF000000, 0xFFFFFFFF, 128, 0xFEFDFDFD},
    {"AddOpaqueOpacityToAlpha", 0x80FF8040, 0xFF204060, 200, 0xFECCA290},
    {"AddOpaqueOpacityToAlpha", 0x00123456, 0x00ABCDEF, 100, 0x640F3051},
    {"AddOpaqueOpacityToAlpha", 0x40C0C0C0, 0x00102030, 128, 0x80BDBDBD},
    {"AddOpaqueOpacityToAlpha", 0xFFFFFFFF, 0x80FFFFFF, 254, 0xFEFBFBFB},
    {"AddOpaqueOpacityToAlpha", 0x01FF00FF, 0xFE00FF00, 1, 0xFD00FC00},
    {"AddOpaqueOpacityToAlpha", 0xC0336699, 0x60998877, 77, 0x8F7C8C99},
    {"AddAlphaToAlpha", 0xFF000000, 0xFFFFFFFF, 255, 0xFFFDFDFD},
    {"AddAlphaToAlpha", 0x80FF8040, 0xFF204060, 255, 0xFE8E7E7E},
    {"AddAlphaToAlpha", 0x00123456, 0x00ABCDEF, 255, 0x00ABCDEF},
    {"AddAlphaToAlpha", 0x40C0C0C0, 0x00102030, 255, 0x40BBBBBB},
    {"AddAlphaToAlpha", 0xFFFFFFFF, 0x80FFFFFF, 255, 0xFFFCFCFC},
    {"AddAlphaToAlpha", 0x01FF00FF, 0xFE00FF00, 255, 0xFD00FC00},
    {"AddAlphaToAlpha", 0xC0336699, 0x60998877, 255, 0xD76F94B3},
    {"AddAlphaOpacityToAlpha", 0xFF000000, 0xFFFFFFFF, 128, 0xFEFDFDFD},
    {"AddAlphaOpacityToAlpha", 0x80FF8040, 0xFF204060, 200, 0xFE757077},
    {"AddAlphaOpacityToAlpha", 0x00123456, 0x00ABCDEF, 100, 0x00ABCDEF},
    {"AddAlphaOpacityToAlpha", 0x40C0C0C0, 0x00102030, 128, 0x20B7B7B7},
    {"AddAlphaOpacityToAlpha", 0xFFFFFFFF, 0x80FFFFFF, 254, 0xFEFAFAFA},
    {"AddAlphaOpacityToAlpha", 0x01FF00FF, 0xFE00FF00, 1, 0xFD00FD00},
    {"AddAlphaOpacityToAlpha", 0xC0336699, 0x60998877, 77, 0x83808A93},
    {"ScreenAlphaOpacity", 0xFF000000, 0xFFFFFFFF, 128, 0xFFFFFFFF},
    {"ScreenAlphaOpacity", 0x80FF8040, 0xFF204060, 200, 0xFF776670},
    {"ScreenAlphaOpacity", 0x00123456, 0x00ABCDEF, 100, 0x00ABCDEF},
    {"ScreenAlphaOpacity", 0x40C0C0C0, 0x00102030, 128, 0x00273544},
    {"ScreenAlphaOpacity", 0xFFFFFFFF, 0x80FFFFFF, 254, 0x80FFFFFF},
    {"ScreenAlphaOpacity", 0x01FF00FF, 0xFE00FF00, 1, 0xFE00FF00},
    {"ScreenAlphaOpacity", 0xC0336699, 0x60998877, 77, 0x609E938A},
    {"ScreenOpaqueOpacityToAlpha", 0xFF000000, 0xFFFFFFFF, 128, 0xFEFFFFFF},
    {"ScreenOpaqueOpacityToAlpha", 0x80FF8040, 0xFF204060, 200, 0xFECD8A7E},
    {"ScreenOpaqueOpacityToAlpha", 0x00123456, 0x00ABCDEF, 100, 0x640F3051},
    {"ScreenOpaqueOpacityToAlpha", 0x40C0C0C0, 0x00102030, 128, 0x80BDBDBD},
    {"ScreenOpaqueOpacityToAlpha", 0xFFFFFFFF, 0x80FFFFFF, 254, 0xFEFDFDFD},
    {"ScreenOpaqueOpacityToAlpha", 0x01FF00FF, 0xFE00FF00, 1, 0xFD00FF00},
    {"ScreenOpaqueOpacityToAlpha", 0xC0336699, 0x60998877, 77, 0x8F798390},
    {"ScreenAlphaToAlpha", 0xFF000000, 0xFFFFFFFF, 255, 0xFFFEFEFE},
    {"ScreenAlphaToAlpha", 0x80FF8040, 0xFF204060, 255, 0xFE8E6F73},
    {"ScreenAlphaToAlpha", 0x00123456, 0x00ABCDEF, 255, 0x00ABCDEF},
    {"ScreenAlphaToAlpha", 0x40C0C0C0, 0x00102030, 255, 0x40BBBBBB},
    {"ScreenAlphaToAlpha", 0xFFFFFFFF, 0x80FFFFFF, 255, 0xFFFEFEFE},
    {"ScreenAlphaToAlpha", 0x01FF00FF, 0xFE00FF00, 255, 0xFD00FF00},
    {"ScreenAlphaToAlpha", 0xC0336699, 0x60998877, 255, 0xD76683A2},
    {"ScreenAlphaOpacityToAlpha", 0xFF000000, 0xFFFFFFFF, 128, 0xFEFFFFFF},
    {"ScreenAlphaOpacityToAlpha", 0x80FF8040, 0xFF204060, 200, 0xFE75646E},
    {"ScreenAlphaOpacityToAlpha", 0x00123456, 0x00ABCDEF, 100, 0x00ABCDEF},
    {"ScreenAlphaOpacityToAlpha", 0x40C0C0C0, 0x00102030, 128, 0x20B7B7B7},
    {"ScreenAlphaOpacityToAlpha", 0xFFFFFFFF, 0x80FFFFFF, 254, 0xFEFDFDFD},
    {"ScreenAlphaOpacityToAlpha", 0x01FF00FF, 0xFE00FF00, 1, 0xFD00FF00},
    {"ScreenAlphaOpacityToAlpha", 0xC0336699, 0x60998877, 77, 0x837E848C},
    {"MultiplyOpaqueOpacityToAlpha", 0xFF000000, 0xFFFFFFFF, 128, 0xFE7E7E7E},
    {"MultiplyOpaqueOpacityToAlpha", 0x80FF8040, 0xFF204060, 200, 0xFE1E2526},
    {"MultiplyOpaqueOpacityToAlpha", 0x00123456, 0x00ABCDEF, 100, 0x640F3051},
    {"MultiplyOpaqueOpacityToAlpha", 0x40C0C0C0, 0x00102030, 128, 0x80BDBDBD},
    {"MultiplyOpaqueOpacityToAlpha", 0xFFFFFFFF, 0x80FFFFFF, 254, 0xFEFAFAFA},
    {"MultiplyOpaqueOpacityToAlpha", 0x01FF00FF, 0xFE00FF00, 1, 0xFD00FC00},
    {"MultiplyOpaqueOpacityToAlpha", 0xC0336699, 0x60998877, 77, 0x8F5A6773},
    {"MultiplyAlphaToAlpha", 0xFF000000, 0xFFFFFFFF, 255, 0xFF000000},
    {"MultiplyAlphaToAlpha", 0x80FF8040, 0xFF204060, 255, 0xFE1E2E3A},
    {"MultiplyAlphaToAlpha", 0x00123456, 0x00ABCDEF, 255, 0x00ABCDEF},
    {"MultiplyAlphaToAlpha", 0x40C0C0C0, 0x00102030, 255, 0x40BBBBBB},
    {"MultiplyAlphaToAlpha", 0xFFFFFFFF, 0x80FFFFFF, 255, 0xFFFCFCFC},
    {"MultiplyAlphaToAlpha", 0x01FF00FF, 0xFE00FF00, 255, 0xFD00FC00},
    {"MultiplyAlphaToAlpha", 0xC0336699, 0x60998877, 255, 0xD7355775},
    {"MultiplyAlphaOpacityToAlpha", 0xFF000000, 0xFFFFFFFF, 128, 0xFE7F7F7F},
    {"MultiplyAlphaOpacityToAlpha", 0x80FF8040, 0xFF204060, 200, 0xFE1D3242},
    {"MultiplyAlphaOpacityToAlpha", 0x00123456, 0x00ABCDEF, 100, 0x00ABCDEF},
    {"MultiplyAlphaOpacityToAlpha", 0x40C0C0C0, 0x00102030, 128, 0x20B7B7B7},
    {"MultiplyAlphaOpacityToAlpha", 0xFFFFFFFF, 0x80FFFFFF, 254, 0xFEFAFAFA},
    {"MultiplyAlphaOpacityToAlpha", 0x01FF00FF, 0xFE00FF00, 1, 0xFD00FD00},
    {"MultiplyAlphaOpacityToAlpha", 0xC0336699, 0x60998877, 77, 0x83656D74},
};

// Makes a 1×1 surface of the given type filled with value. A failed create counts as a test
// failure, but the surface is still returned.
std::shared_ptr<CSurface> makePixel(ESurfaceType type, uint32_t value) {
    auto surface = makeSurface();
    EXPECT_FALSE(surface->create(1, 1, type, 0));
    surface->fill(value);
    return surface;
}

// Sets only the size and the valid flag; the offsets stay at SBlitRect's own starting values. The
// tests use it for blocks that span a whole surface.
SBlitRect wholeBlock(int width, int height) {
    SBlitRect blit;
    blit.width = width;
    blit.height = height;
    blit.valid = true;
    return blit;
}

// Every source and destination here is ARGB, and the routine writes into the destination.
TEST(PixelRoutinesTest, EachBlendGivesTheWorkedOutPixel) {
    for (const SBlendCase& c : kBlendCases) {
        auto source = makePixel(kSurfaceArgb, c.source);
        auto destination = makePixel(kSurfaceArgb, c.destination);
        // map::at throws std::out_of_range for a routine name missing from the table. Example:
        // Alpha puts 0x80FF8040 over 0xFF204060 and gives 0xFF8F6050. Red is 0x20 + (223×128>>8 =
        // 111) = 0x8F, green is 0x40 + (64×128>>8 = 32) = 0x60, blue is 0x60 + (−32×128>>8 = −16)
        // = 0x50, and the destination's alpha 0xFF is kept.
        routines().at(c.routine)(*destination, *source, wholeBlock(1, 1), c.opacity);
        EXPECT_EQ(destination->getPixel({0, 0}), c.expected)
            << c.routine << std::hex << " s=" << c.source << " d=" << c.destination << std::dec
            << " o=" << c.opacity;
    }
}

TEST(PixelRoutinesTest, EdgeCasesOfTheBlendFormulas) {
    // An opaque black source over white: the arithmetic shift floors -254.0 to -255, giving exactly 0.
    auto black = makePixel(kSurfaceArgb, 0xFF000000);
    // The target is RGB but holds the top byte 0x12 rather than 0xFF, so any write to that byte
    // would show.
    auto white = makePixel(kSurfaceRgb, 0x12FFFFFF);
    blitAlpha(*white, *black, wholeBlock(1, 1));
    EXPECT_EQ(white->getPixel({0, 0}), 0x12000000u) << "the target's alpha byte is kept";

    // Nothing over nothing stays nothing, colour included.
    auto clear = makePixel(kSurfaceArgb, 0x00ABCDEF);
    auto none = makePixel(kSurfaceArgb, 0x00123456);
    // Both pixels have alpha 0, and the destination's colour bytes 0xABCDEF must come back
    // unchanged, not mixed with the source's.
    blitAlphaToAlpha(*clear, *none, wholeBlock(1, 1));
    EXPECT_EQ(clear->getPixel({0, 0}), 0x00ABCDEFu);

    // Half opacity onto a transparent target: alpha 128 and the colour brought back to full strength.
    auto target = makePixel(kSurfaceArgb, 0x00000000);
    auto opaque = makePixel(kSurfaceRgb, 0x00C86432);
    blitOpaqueOpacityToAlpha(*target, *opaque, wholeBlock(1, 1), 128);
    // This recomputes the routine's rounding: the channel is scaled by 128>>8, then divided in
    // float by 128/255 and truncated. Red gives 128×200>>8 = 100, and 100/0.50196 = 199.2, which
    // becomes 0xC7. Green 0x64 gives 0x63 and blue 0x32 gives 0x31, so the pixel is 0x80C76331.
    const auto expect = [](int channel) {
        return static_cast<uint32_t>(((128 * channel) >> 8) / (128.0f / 255.0f));
    };
    EXPECT_EQ(target->getPixel({0, 0}), 0x80000000u | expect(0xC8) << 16 | expect(0x64) << 8 | expect(0x32));

    // Screen saturates instead of wrapping.
    auto bright = makePixel(kSurfaceRgb, 0xFFFFFFFF);
    auto light = makePixel(kSurfaceArgb, 0xFFFFFFFF);
    // White over white at opacity 254 must give 0xFF in each byte. A sum that wrapped past 255
    // would give a small value instead.
    blitScreenAlphaOpacity(*bright, *light, wholeBlock(1, 1), 254);
    EXPECT_EQ(bright->getPixel({0, 0}), 0xFFFFFFFFu);
}

TEST(PixelRoutinesTest, ColourKeySkipsTheKeyedColourAndIgnoresTheSourceAlpha) {
    auto source = makeSurface();
    ASSERT_FALSE(source->create(3, 1, kSurfaceRgb, 0));
    source->lock();
    auto* row = reinterpret_cast<uint32_t*>(source->getLine(0));
    row[0] = 0x0000FF00;  // the key, whatever its alpha byte
    row[1] = 0x7700FF00;
    row[2] = 0x00FF0000;  // drawn although its alpha byte is 0
    auto target = makeSurface();
    ASSERT_FALSE(target->create(3, 1, kSurfaceArgb, 0));
    target->fill(0x80102030);
    // The key is passed with top byte 0xFF, while the source pixels carry 0x00 and 0x77 there.
    // Both are skipped, so only the RGB part is compared with the key.
    blitColorKeyOpacityToAlpha(*target, *source, wholeBlock(3, 1), 0xFF00FF00, 200);
    EXPECT_EQ(target->getPixel({0, 0}), 0x80102030u);
    EXPECT_EQ(target->getPixel({1, 0}), 0x80102030u);
    auto expected = makePixel(kSurfaceArgb, 0x80102030);
    // Pixel 2 is checked against blitOpaqueOpacityToAlpha on a twin target. A pixel that is not
    // the key blends as an opaque source at the same opacity 200.
    blitOpaqueOpacityToAlpha(*expected, *makePixel(kSurfaceRgb, 0x00FF0000), wholeBlock(1, 1), 200);
    EXPECT_EQ(target->getPixel({2, 0}), expected->getPixel({0, 0}));
}

TEST(PixelRoutinesTest, BlocksStartAtTheirOffsetsOnOddSizes) {
    // A 5 x 3 source into a 7 x 4 target, block of 3 x 2 from (1, 1) to (4, 2): nothing else changes.
    auto source = makeSurface();
    ASSERT_FALSE(source->create(5, 3, kSurfaceArgb, 0));
    source->lock();
    for (int y = 0; y < 3; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(source->getLine(y));
        for (int x = 0; x < 5; ++x) {
            // Each pixel is y×16+x, with x below 5, so the column and row never overlap; alpha is
            // 0xFF. A pixel copied from the wrong place gives a different value.
            row[x] = 0xFF000000u | static_cast<uint32_t>(y * 16 + x);
        }
    }
    auto target = makeSurface();
    ASSERT_FALSE(target->create(7, 4, kSurfaceArgb, 0));
    target->fill(0x11111111);
    // Source offset (1, 1) and destination offset (4, 2), 3×2. The written area is target columns
    // 4 to 6 and rows 2 to 3.
    SBlitRect blit{1, 1, 4, 2, 3, 2, true};
    blitCopy(*target, *source, blit);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 7; ++x) {
            bool inside = x >= 4 && y >= 2 && y < 4;
            uint32_t expected =
                inside ? 0xFF000000u | static_cast<uint32_t>((y - 1) * 16 + (x - 3)) : 0x11111111u;
            EXPECT_EQ(target->getPixel({x, y}), expected) << x << "," << y;
        }
    }
}

TEST(PixelRoutinesTest, ABlockThatDoesNotFitChangesNothing) {
    auto source = makePixel(kSurfaceArgb, 0xFFFFFFFF);
    auto target = makeSurface();
    ASSERT_FALSE(target->create(2, 2, kSurfaceArgb, 0));
    target->fill(0x01020304);
    // A 2×1 block at destination (1, 1) of a 2×2 target runs one column past the right edge. The
    // routines must write nothing at all, not a clipped part of the block.
    SBlitRect pastTheEdge{0, 0, 1, 1, 2, 1, true};
    blitCopy(*target, *source, pastTheEdge);
    blitAlphaToAlpha(*target, *source, pastTheEdge);
    // A rectangle marked invalid is not drawn, even though a 1×1 block at the origin would fit.
    SBlitRect invalid{0, 0, 0, 0, 1, 1, false};
    blitCopy(*target, *source, invalid);
    auto gray = makeSurface();
    ASSERT_FALSE(gray->create(2, 2, kSurfaceAlpha8, 0));
    // An Alpha8 source copied onto an ARGB target must also leave every target pixel at
    // 0x01020304.
    blitCopy(*target, *gray, wholeBlock(1, 1));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(target->getPixel({x, y}), 0x01020304u);
}

// placement is where the source rectangle lands, in the same coordinates as bounds, the
// destination's rectangle. The clip rectangles are optional. placementClip is in source
// coordinates and boundsClip in destination coordinates, as the clip cases show. expected is the
// block clipBlit should return, with a default SBlitRect standing for an invalid result.
struct SClipCase {
    const char* what;
    TRect<int> placement;
    TRect<int> bounds;
    bool hasPlacementClip;
    TRect<int> placementClip;
    bool hasBoundsClip;
    TRect<int> boundsClip;
    SBlitRect expected;
};

TEST(PixelRoutinesTest, ClippingAtTheEdgesOfBothRectangles) {
    // Example for "bounds not at the origin": placement x 10 to 15 overlaps bounds starting at x
    // 12 over 3 columns, so source x is 2 and destination x is 12−12 = 0. In y, the full height of
    // 5 fits, and destination y is 10−8 = 2. For the negative clip {−5, −5, 10, 10}, the table
    // expects the origin raised to 0 with the size still 10×10. The source clip starting at x 50
    // lies wholly outside the 50-wide placement, so it gives no block.
    const SClipCase cases[] = {
        {"inside", {10, 20, 30, 40}, {0, 0, 100, 100}, false, {}, false, {}, {0, 0, 10, 20, 30, 40, true}},
        {"over the left and top edges",
         {-5, -7, 20, 20},
         {0, 0, 100, 100},
         false,
         {},
         false,
         {},
         {5, 7, 0, 0, 15, 13, true}},
        {"over the right and bottom edges",
         {95, 97, 11, 9},
         {0, 0, 100, 100},
         false,
         {},
         false,
         {},
         {0, 0, 95, 97, 5, 3, true}},
        {"bounds not at the origin",
         {10, 10, 5, 5},
         {12, 8, 50, 50},
         false,
         {},
         false,
         {},
         {2, 0, 0, 2, 3, 5, true}},
        {"wholly outside", {100, 0, 5, 5}, {0, 0, 100, 100}, false, {}, false, {}, {}},
        {"touching the edge only from outside", {-5, 0, 5, 5}, {0, 0, 100, 100}, false, {}, false, {}, {}},
        {"source clip narrows the placement",
         {10, 10, 50, 50},
         {0, 0, 100, 100},
         true,
         {5, 6, 7, 8},
         false,
         {},
         {5, 6, 15, 16, 7, 8, true}},
        {"source clip outside the source",
         {10, 10, 50, 50},
         {0, 0, 100, 100},
         true,
         {50, 0, 5, 5},
         false,
         {},
         {}},
        {"destination clip",
         {0, 0, 100, 100},
         {0, 0, 100, 100},
         false,
         {},
         true,
         {20, 30, 10, 10},
         {20, 30, 20, 30, 10, 10, true}},
        {"a negative clip edge only limits the size",
         {0, 0, 100, 100},
         {0, 0, 100, 100},
         true,
         {-5, -5, 10, 10},
         false,
         {},
         {0, 0, 0, 0, 10, 10, true}},
        {"one pixel", {3, 3, 1, 1}, {0, 0, 4, 4}, false, {}, false, {}, {0, 0, 3, 3, 1, 1, true}},
    };
    for (const SClipCase& c : cases) {
        SBlitRect r = clipBlit(c.placement, c.bounds, c.hasPlacementClip ? &c.placementClip : nullptr,
                               c.hasBoundsClip ? &c.boundsClip : nullptr);
        // The valid flag is always compared. The offsets and size are compared only when both
        // results are valid, since an invalid result's other fields are not checked.
        EXPECT_EQ(r.valid, c.expected.valid) << c.what;
        if (r.valid && c.expected.valid) {
            EXPECT_EQ((std::array<int, 6>{r.srcX, r.srcY, r.dstX, r.dstY, r.width, r.height}),
                      (std::array<int, 6>{c.expected.srcX, c.expected.srcY, c.expected.dstX, c.expected.dstY,
                                          c.expected.width, c.expected.height}))
                << c.what;
        }
    }
}

// A 100×3 source tiled over 250×7 gives two whole copies across and a third cut to 50 columns.
// Target (249, y) should hold source (49, y mod 3), and row 6 repeats source row 0. The checked
// columns sit on each side of every copy's edge.
TEST(PixelRoutinesTest, TilingRepeatsTheSourceAndCutsTheLastCopyShort) {
    auto source = makeSurface();
    ASSERT_FALSE(source->create(100, 3, kSurfaceArgb, 0));
    source->lock();
    for (int y = 0; y < 3; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(source->getLine(y));
        for (int x = 0; x < 100; ++x) row[x] = static_cast<uint32_t>(y << 16 | x);
    }
    auto target = makeSurface();
    ASSERT_FALSE(target->create(250, 7, kSurfaceArgb, 0));
    tileSurface(*target, *source);
    for (int y = 0; y < 7; ++y) {
        for (int x : {0, 99, 100, 199, 200, 249}) {
            EXPECT_EQ(target->getPixel({x, y}), static_cast<uint32_t>((y % 3) << 16 | (x % 100)))
                << x << "," << y;
        }
    }
}

// Alpha, red, green and blue are each a different function of x and y, so pixels from different
// places, or mixed in a different proportion, rarely give the same value.
std::shared_ptr<CSurface> makePattern(int width, int height) {
    auto surface = makeSurface();
    EXPECT_FALSE(surface->create(width, height, kSurfaceArgb, 0));
    surface->lock();
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(surface->getLine(y));
        for (int x = 0; x < width; ++x) {
            row[x] = static_cast<uint32_t>((x * 37 + y * 11) & 0xFF) << 24 |
                     static_cast<uint32_t>(x * 29 & 0xFF) << 16 | static_cast<uint32_t>(y * 31 & 0xFF) << 8 |
                     static_cast<uint32_t>((x * y * 7) & 0xFF);
        }
    }
    return surface;
}

TEST(PixelRoutinesTest, ScalingSteps65535thsAndClampsTheNeighbourAtTheLastColumn) {
    auto source = makeSurface();
    ASSERT_FALSE(source->create(2, 1, kSurfaceArgb, 0));
    source->lock();
    auto* row = reinterpret_cast<uint32_t*>(source->getLine(0));
    row[0] = 0x00000000;
    row[1] = 0xC8C8C8C8;  // 200 in every channel
    auto target = makeSurface();
    ASSERT_FALSE(target->create(4, 1, kSurfaceArgb, 0));
    // The arguments are, in order: source x, source y, source width, source height, target width,
    // target height, target x, target y, then the source and the target. Here 2×1 is stretched to
    // 4×1 at the target's origin.
    scaleSurface(0, 0, 2, 1, 4, 1, 0, 0, *source, *target);
    // Steps of 32767: fractions 0, 127 and 255 of the first pair, then the last column with itself.
    EXPECT_EQ(target->getPixel({0, 0}), 0x00000000u);
    EXPECT_EQ(target->getPixel({1, 0}), 0x63636363u);  // 200 * 127 >> 8 = 99
    EXPECT_EQ(target->getPixel({2, 0}), 0xC7C7C7C7u);  // 200 * 255 >> 8 = 199
    EXPECT_EQ(target->getPixel({3, 0}), 0xC8C8C8C8u);
}

TEST(PixelRoutinesTest, LargeReductionsGoThroughHalvings) {
    auto source = makePattern(16, 12);
    auto direct = makeSurface();
    ASSERT_FALSE(direct->create(3, 2, kSurfaceArgb, 0));
    scaleSurface(0, 0, 16, 12, 3, 2, 0, 0, *source, *direct);
    // 16 x 12 to 3 x 2: down to 8 x 6, then 4 x 3 (still more than half), then to 3 x 2.
    auto half = makeSurface();
    auto quarter = makeSurface();
    auto stepped = makeSurface();
    ASSERT_FALSE(half->create(8, 6, kSurfaceArgb, 0));
    ASSERT_FALSE(quarter->create(4, 3, kSurfaceArgb, 0));
    ASSERT_FALSE(stepped->create(3, 2, kSurfaceArgb, 0));
    scaleSurface(0, 0, 16, 12, 8, 6, 0, 0, *source, *half);
    scaleSurface(0, 0, 8, 6, 4, 3, 0, 0, *half, *quarter);
    scaleSurface(0, 0, 4, 3, 3, 2, 0, 0, *quarter, *stepped);
    // Equality at every pixel means that scaling 16×12 straight to 3×2 gives exactly the bytes of
    // the three steps run by hand.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(direct->getPixel({x, y}), stepped->getPixel({x, y})) << x << "," << y;
}

TEST(PixelRoutinesTest, ScalingWritesOnlyTheBlockAndStaysInsideTheTarget) {
    auto source = makePattern(5, 5);
    auto target = makeSurface();
    ASSERT_FALSE(target->create(6, 4, kSurfaceArgb, 0));
    target->fill(0x01010101);
    // A 4 x 4 block at (4, 2) hangs over the right and bottom edges; the columns and rows left of and
    // above it stay as they were.
    scaleSurface(0, 0, 5, 5, 4, 4, 4, 2, *source, *target);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            if (x < 4 || y < 2) {
                EXPECT_EQ(target->getPixel({x, y}), 0x01010101u) << x << "," << y;
            }
        }
    }
    // The block covers x 4 to 7 and y 2 to 5, and the target ends at (5, 3), so that corner lies
    // inside both and must have been drawn. Overhanging the edges does not stop the part that fits
    // from being written.
    EXPECT_NE(target->getPixel({5, 3}), 0x01010101u);
    // Empty rectangles draw nothing.
    scaleSurface(0, 0, 0, 5, 4, 4, 0, 0, *source, *target);
    scaleSurface(0, 0, 5, 5, 0, 4, 0, 0, *source, *target);
    EXPECT_EQ(target->getPixel({0, 0}), 0x01010101u);
}

}  // namespace
}  // namespace velmora
