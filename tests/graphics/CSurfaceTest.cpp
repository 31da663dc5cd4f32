/*
 * Tests CSurface on its own: the state of a new surface, the create() result (false when made,
 * true when refused), pitch and byte size per type, the shared byte limit set through
 * testing::CSurfaceLimit, clearing on re-creation, pixel layout and edge padding. create() results
 * are read together with getSurfaceBytes() and takeRefusedSurfaces() to see what a refused or
 * repeated create did to the shared count. A padded subclass stands in for a surface whose storage
 * is larger than its visible size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "graphics/CSurface.h"
#include "tests/graphics/SurfaceLimit.h"

namespace velmora {
namespace {

// The build fails if CSurface becomes copyable, or if deleting through an ISurface pointer could
// skip the derived destructor.
static_assert(!std::is_copy_constructible_v<CSurface>);
static_assert(std::has_virtual_destructor_v<ISurface>);

TEST(CSurface, NewSurfaceIsEmptyOfTypeTwo) {
    auto s = makeSurface();
    EXPECT_EQ(s->getWidth(), 0);
    EXPECT_EQ(s->getHeight(), 0);
    EXPECT_EQ(s->getType(), kSurfaceArgb);
    EXPECT_EQ(s->getFlags(), 0);
    EXPECT_EQ(s->getLine(0), nullptr);
    // 0xFFFFFFFF is what getPixel gives wherever there is no pixel to read.
    EXPECT_EQ(s->getPixel({0, 0}), 0xFFFFFFFFu);
    s->fill(1);
    s->clear();
    s->padEdges();  // all no-ops without pixels
}

TEST(CSurface, PitchAndByteSizeFollowTheType) {
    struct Case {
        ESurfaceType type;
        int pitch;
        int bytes;
    };
    // Alpha8 takes one byte a pixel, so 3 wide gives pitch 3 and 3 x 5 = 15 bytes; Rgb and Argb
    // both take four, so pitch 12 and 60 bytes.
    for (const Case c :
         {Case{kSurfaceAlpha8, 3, 15}, Case{kSurfaceRgb, 12, 60}, Case{kSurfaceArgb, 12, 60}}) {
        CSurface s;
        // create() returns false when the surface was made.
        ASSERT_FALSE(s.create(3, 5, c.type, 1));
        EXPECT_EQ(s.getPitch(), c.pitch);
        EXPECT_EQ(s.getByteSize(), c.bytes);
        EXPECT_EQ(s.getAllocatedWidth(), 3);
        EXPECT_EQ(s.getAllocatedHeight(), 5);
        EXPECT_EQ(s.getFlags(), 1);
        EXPECT_EQ(s.getLine(1) - s.getLine(0), c.pitch);
    }
}

TEST(CSurface, BadSizeFailsAndKeepsThePreviousSurface) {
    CSurface s;
    ASSERT_FALSE(s.create(4, 4, kSurfaceRgb, 0));
    s.fill(0x11223344);
    EXPECT_TRUE(s.create(0, 10, kSurfaceArgb, 0));
    EXPECT_TRUE(s.create(10, -1, kSurfaceArgb, 0));
    // 100000 x 100000 x 4 bytes does not fit the byte size: refused without allocating.
    EXPECT_TRUE(s.create(100000, 100000, kSurfaceArgb, 0));
    // 50000 x 50000 one-byte pixels is 2,500,000,000 bytes, so a one-byte type does not bring this
    // size into range either.
    EXPECT_TRUE(s.create(50000, 50000, kSurfaceAlpha8, 0));
    EXPECT_EQ(s.getWidth(), 4);
    EXPECT_EQ(s.getType(), kSurfaceRgb);
    EXPECT_EQ(s.getPixel({3, 3}), 0x11223344u);
}

// The bytes of all surfaces together are bounded: a surface that would pass the limit is not made, keeps
// what it had and is counted as refused; a surface made again at its own size, or smaller, always fits.
TEST(CSurface, SurfacesPastTheByteLimitAreRefusedAndKeepWhatTheyHad) {
    const int64_t before = getSurfaceBytes();
    {
        testing::CSurfaceLimit limit(1000);
        CSurface held;
        CSurface grown;
        ASSERT_FALSE(held.create(10, 10, kSurfaceArgb, 0));
        ASSERT_FALSE(grown.create(10, 10, kSurfaceRgb, 0));
        // Two 10 x 10 surfaces of four bytes a pixel: 400 + 400.
        EXPECT_EQ(getSurfaceBytes(), before + 800);
        grown.fill(0x11223344);
        // 10 x 21 x 4 = 840 bytes; with held's 400 that is 1240, past the limit, so grown keeps
        // its 10 x 10 Rgb pixels.
        EXPECT_TRUE(grown.create(10, 21, kSurfaceArgb, 0));
        // takeRefusedSurfaces() gives the refusals counted since its last call, which is why the
        // later calls read 1 and then 0.
        EXPECT_EQ(takeRefusedSurfaces(), 1u);
        EXPECT_EQ(grown.getHeight(), 10);
        EXPECT_EQ(grown.getType(), kSurfaceRgb);
        EXPECT_EQ(grown.getPixel({9, 9}), 0x11223344u);
        // 600 bytes plus held's 400 is exactly 1000: grown's old 400 is not counted alongside its
        // new size.
        EXPECT_FALSE(grown.create(10, 15, kSurfaceArgb, 0)) << "exactly at the limit";
        EXPECT_FALSE(grown.create(10, 15, kSurfaceArgb, 0)) << "the same size again";
        EXPECT_EQ(getSurfaceBytes(), before + 1000);
        {
            CSurface more;
            // One more byte would make 1001; a refused surface that never had pixels still has
            // none.
            EXPECT_TRUE(more.create(1, 1, kSurfaceAlpha8, 0));
            EXPECT_EQ(more.getLine(0), nullptr);
        }
        EXPECT_EQ(takeRefusedSurfaces(), 1u);
        // 5 x 5 one-byte pixels is 25 bytes, leaving 400 + 25 = 425 in use.
        EXPECT_FALSE(grown.create(5, 5, kSurfaceAlpha8, 0)) << "smaller always fits";
        CSurface after;
        // 23 x 25 = 575, and 425 + 575 reaches the limit of 1000 exactly.
        EXPECT_FALSE(after.create(23, 25, kSurfaceAlpha8, 0)) << "what the smaller one gave back";
        EXPECT_EQ(takeRefusedSurfaces(), 0u);
    }
    // Leaving the block destroys each surface, which gives its bytes back to the count.
    EXPECT_EQ(getSurfaceBytes(), before) << "every surface gave its bytes back";
}

TEST(CSurface, UnknownTypeFailsAndLeavesNoPixels) {
    CSurface s;
    ASSERT_FALSE(s.create(4, 4, kSurfaceRgb, 0));
    // Unlike a bad size, an unknown type leaves the surface without its old pixels.
    EXPECT_TRUE(s.create(2, 2, static_cast<ESurfaceType>(7), 0));
    EXPECT_EQ(s.getLine(0), nullptr);
    EXPECT_EQ(s.getPixel({0, 0}), 0xFFFFFFFFu);
}

// A surface made again (each frame of a movie is) starts clear whether it keeps its memory or not: at its
// size, at another shape of as many bytes, and at another size.
TEST(CSurface, ASurfaceMadeAgainIsClear) {
    // 8 x 4 x 4, 4 x 8 x 4 and 32 x 4 x 1 are all 128 bytes, so storage may be reused under
    // another shape; 5 x 3 x 4 = 60 is a new size, and each size repeats once.
    const struct {
        int width, height;
        ESurfaceType type;
    } sizes[] = {{8, 4, kSurfaceArgb},    {8, 4, kSurfaceArgb}, {4, 8, kSurfaceRgb},
                 {32, 4, kSurfaceAlpha8}, {5, 3, kSurfaceArgb}, {5, 3, kSurfaceArgb}};
    CSurface s;
    for (const auto& size : sizes) {
        ASSERT_FALSE(s.create(size.width, size.height, size.type, 0));
        EXPECT_EQ(s.getWidth(), size.width);
        EXPECT_EQ(s.getHeight(), size.height);
        EXPECT_EQ(s.getType(), size.type);
        for (int y = 0; y < s.getHeight(); ++y) {
            for (int x = 0; x < s.getWidth(); ++x) {
                ASSERT_EQ(s.getPixel({x, y}), 0u)
                    << size.width << " x " << size.height << " at " << x << ", " << y;
            }
        }
        // Filling every bit between rounds makes any leftover pixel show in the next round's
        // check.
        s.fill(0xFFFFFFFFu);
    }
}

TEST(CSurface, PixelsAreLittleEndianWordsAndGrayBytes) {
    CSurface color;
    ASSERT_FALSE(color.create(2, 2, kSurfaceArgb, 0));
    color.clear();
    // Row 1 of a two-pixel Argb surface: bytes 4 to 7 are pixel x = 1, read as a little-endian
    // word.
    uint8_t* row = color.getLine(1);
    row[4] = 0x44;  // B
    row[5] = 0x33;  // G
    row[6] = 0x22;  // R
    row[7] = 0x11;  // A
    EXPECT_EQ(color.getPixel({1, 1}), 0x11223344u);
    EXPECT_EQ(color.getPixel({0, 1}), 0u);

    CSurface gray;
    ASSERT_FALSE(gray.create(3, 1, kSurfaceAlpha8, 0));
    // A gray pixel keeps only the low byte of the fill value.
    gray.fill(0xABCDEF12u);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(gray.getPixel({x, 0}), 0x12u);
    }
}

TEST(CSurface, PointsOutsideReadAsNoPixel) {
    CSurface s;
    ASSERT_FALSE(s.create(2, 3, kSurfaceRgb, 0));
    s.fill(5);
    // One point just past each edge: left, right (x equals width), bottom (y equals height) and
    // top.
    for (const TPoint<int>& p :
         {TPoint<int>(-1, 0), TPoint<int>(2, 0), TPoint<int>(0, 3), TPoint<int>(0, -1)}) {
        EXPECT_EQ(s.getPixel(p), 0xFFFFFFFFu);
    }
    EXPECT_EQ(s.getLine(3), nullptr);
    EXPECT_EQ(s.getLine(-1), nullptr);
}

TEST(CSurface, FillAndClearCoverEveryPixel) {
    CSurface s;
    ASSERT_FALSE(s.create(5, 3, kSurfaceArgb, 0));
    s.fill(0x80FF0001u);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            ASSERT_EQ(s.getPixel({x, y}), 0x80FF0001u);
        }
    }
    s.clear();
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            ASSERT_EQ(s.getPixel({x, y}), 0u);
        }
    }
}

// A surface whose storage is one column and one row larger, as a texture-backed surface may have.
class CPaddedSurface : public CSurface {
public:
    // Storage is made one larger in each direction, then width and height are set back so the
    // surface reports the asked size.
    bool create(int w, int h, ESurfaceType t, int f) override {
        if (CSurface::create(w + 1, h + 1, t, f)) {
            return true;
        }
        width = w;
        height = h;
        return false;
    }
    int getAllocatedWidth() const override { return width + 1; }
    int getAllocatedHeight() const override { return height + 1; }
    // The pitch has to match the storage width, not the visible one, for rows to line up.
    int getPitch() const override { return getBytesPerPixel() * (width + 1); }
};

TEST(CSurface, PadEdgesRepeatsTheLastColumnAndRowIntoLargerStorage) {
    CPaddedSurface s;
    ASSERT_FALSE(s.create(3, 2, kSurfaceRgb, 0));
    // Pixels get the values 1 to 6 row by row, so the last column holds 3 and 6 and row 1 holds 4,
    // 5, 6.
    uint32_t v = 1;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const uint32_t value = v++;
            // Rgb pixels are four bytes wide, so pixel x starts at byte x * 4.
            std::memcpy(s.getLine(y) + x * 4, &value, 4);
        }
    }
    s.padEdges();
    auto at = [&](int x, int y) {
        uint32_t value;
        std::memcpy(&value, s.getLine(y) + x * 4, 4);
        return value;
    };
    EXPECT_EQ(at(3, 0), 3u);
    EXPECT_EQ(at(3, 1), 6u);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(at(x, 2), at(x, 1));
    }
    // A memory surface's storage is its size: padding writes nothing outside it.
    CSurface plain;
    // A 2 x 2 Alpha8 surface's storage is exactly its size, so padding has no spare column or row
    // to write into.
    ASSERT_FALSE(plain.create(2, 2, kSurfaceAlpha8, 0));
    plain.fill(9);
    plain.padEdges();
    EXPECT_EQ(plain.getPixel({1, 1}), 9u);
}

}  // namespace
}  // namespace velmora
