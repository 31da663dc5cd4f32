/*
 * Tests the JPEG codec against files made directly with libjpeg. encodeJpeg builds each input from
 * the shared test picture, load or decodeMemory decodes it, and largestError measures how far the
 * result is from picture(). Every load and decode call here returns false on success and true on
 * failure, and a refusal that comes from the header leaves the target surface at width 0. The
 * cases cover baseline and progressive colour, grayscale, a gray mask merged as alpha, truncated
 * and oversized files, the picture limit recorded through takeLimitNotes, and saving at a given
 * quality.
 */
#include <gtest/gtest.h>

// jpeglib.h needs the C stdio declarations first.
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/LimitNotes.h"
#include "graphics/codec/CJpg.h"
#include "tests/graphics/ImageTestSupport.h"

namespace velmora {
namespace {

using testing::memoryFile;
using testing::picture;

// A JPEG made straight with libjpeg, independently of the loader: components 1 (gray, the picture's
// green), 3 (RGB picture) or 4 (CMYK).
std::vector<uint8_t> encodeJpeg(int width, int height, int components, bool progressive, int quality = 95) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // With the standard error manager, a fatal libjpeg error exits the process, so only shapes
    // libjpeg can encode are passed in.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // out and size are filled in as compression runs, so the copy into bytes is taken only after
    // jpeg_finish_compress.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    // Four components are written as CMYK, which the loader must refuse.
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    // jpeg_set_defaults reads in_color_space, so it has to come after the colour space is set.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive) {
        // Progressive mode spreads the image over several scans, so the loader's multi-scan path
        // is tested.
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(width) * components);
    // Each jpeg_write_scanlines call moves next_scanline on by one, so the loop writes exactly
    // image_height rows.
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < width; ++x) {
            if (components == 1) {
                // Gray files hold channel 1 of the picture, which is the channel largestError
                // compares on an 8-bit surface.
                row[x] = picture(x, y, 1, width, height);
            } else {
                // For c = 0, 1 and 2 this picks picture channels 2, 1 and 0; the fourth CMYK
                // component also takes channel 0.
                for (int c = 0; c < components; ++c) {
                    // RGB order in the file; picture() numbers blue 0, green 1, red 2.
                    row[x * components + c] = picture(x, y, c < 3 ? 2 - c : 0, width, height);
                }
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}

// The largest difference between a decoded surface and picture(), over every pixel and colour.
int largestError(ISurface& surface) {
    // worst starts at 0, so a surface with no rows or columns gives 0.
    int worst = 0;
    for (int y = 0; y < surface.getHeight(); ++y) {
        const uint8_t* row = surface.getLine(y);
        for (int x = 0; x < surface.getWidth(); ++x) {
            // An 8-bit surface has one byte per pixel and is compared with green. A colour surface
            // has four bytes per pixel: the first three are checked in picture()'s channel order,
            // and the fourth, alpha, is left to the tests.
            if (surface.getType() == kSurfaceAlpha8) {
                worst = std::max(
                    worst, std::abs(row[x] - picture(x, y, 1, surface.getWidth(), surface.getHeight())));
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                worst = std::max(worst, std::abs(row[x * 4 + c] -
                                                 picture(x, y, c, surface.getWidth(), surface.getHeight())));
            }
        }
    }
    return worst;
}

// JPEG is lossy and the engine decodes with the fast DCT and plain upsampling: near the picture, not equal
// (at quality 95 the worst colour is about 4 off).
constexpr int kTolerance = 12;

TEST(CJpg, BaselineAndProgressiveColourDecodeNearThePicture) {
    // 67 x 45 is not a multiple of the 8-pixel JPEG block, so partial edge blocks are decoded too.
    for (const bool progressive : {false, true}) {
        const auto data = encodeJpeg(67, 45, 3, progressive);
        CJpg jpg;
        auto surface = makeSurface();
        ASSERT_FALSE(jpg.load(surface, memoryFile(data))) << progressive;
        EXPECT_EQ(surface->getType(), kSurfaceRgb);
        EXPECT_EQ(surface->getWidth(), 67);
        EXPECT_EQ(surface->getHeight(), 45);
        EXPECT_LE(largestError(*surface), kTolerance) << progressive;
        for (int y = 0; y < 45; ++y) {
            for (int x = 0; x < 67; ++x) {
                // A JPEG carries no alpha, so every pixel of the RGB surface must have 255 in
                // getPixel's top byte.
                ASSERT_EQ(surface->getPixel({x, y}) >> 24, 255u);
            }
        }
    }
}

TEST(CJpg, GrayscaleGivesAnEightBitSurface) {
    CJpg jpg;
    auto surface = makeSurface();
    // Gray input is also progressive, so it covers both the one-component path and the multi-scan
    // path.
    ASSERT_FALSE(jpg.load(surface, memoryFile(encodeJpeg(30, 20, 1, true))));
    EXPECT_EQ(surface->getType(), kSurfaceAlpha8);
    EXPECT_LE(largestError(*surface), kTolerance);
}

TEST(CJpg, CmykAndBadDataFail) {
    CJpg jpg;
    // Each case must fail: CMYK, a JPEG start cut off mid-segment, the start of a PNG signature,
    // no bytes at all, a valid file with a null target, a 1-byte size and a null data pointer.
    EXPECT_TRUE(jpg.load(makeSurface(), memoryFile(encodeJpeg(8, 8, 4, false))));
    EXPECT_TRUE(jpg.load(makeSurface(), memoryFile({0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3})));
    EXPECT_TRUE(jpg.load(makeSurface(), memoryFile({0x89, 'P', 'N', 'G'})));
    EXPECT_TRUE(jpg.load(makeSurface(), memoryFile({})));
    EXPECT_TRUE(jpg.load(nullptr, memoryFile(encodeJpeg(8, 8, 3, false))));
    const auto data = encodeJpeg(8, 8, 3, false);
    EXPECT_TRUE(jpg.decodeMemory(makeSurface(), data.data(), 1, nullptr, 0));
    EXPECT_TRUE(jpg.decodeMemory(makeSurface(), nullptr, 100, nullptr, 0));
}

// The offset of the first start-of-scan marker.
size_t firstScan(const std::vector<uint8_t>& data) {
    // The search starts after the 2-byte start-of-image marker. When no scan marker is found, the
    // size is returned, so a slice up to that point is the whole file.
    for (size_t i = 2; i + 1 < data.size(); ++i) {
        if (data[i] == 0xFF && data[i + 1] == 0xDA) {
            return i;
        }
    }
    return data.size();
}

TEST(CJpg, DataCutInsideTheImageStillDecodesButCutBeforeTheScanFails) {
    const auto data = encodeJpeg(64, 64, 3, false);
    // half ends midway between the first scan marker and the end of the file. For example, with
    // the marker at 600 in a 3000-byte file, half keeps 1800 bytes, so the header and part of the
    // coded rows are present.
    const std::vector<uint8_t> half(data.begin(), data.begin() + (firstScan(data) + data.size()) / 2);
    CJpg jpg;
    auto surface = makeSurface();
    // A cut inside the coded data still counts as success, and the surface is made at its full
    // width.
    EXPECT_FALSE(jpg.load(surface, memoryFile(half)));
    EXPECT_EQ(surface->getWidth(), 64);
    // The top, whose data is there, is the picture.
    EXPECT_LE(std::abs(static_cast<int>(surface->getLine(0)[2]) - picture(0, 0, 2, 64, 64)), kTolerance);

    const std::vector<uint8_t> headerOnly(data.begin(), data.begin() + firstScan(data));
    // With every byte before the scan but no scan at all, the load fails.
    EXPECT_TRUE(jpg.load(makeSurface(), memoryFile(headerOnly)));
}

TEST(CJpg, HeaderClaimingFarMorePixelsThanItsBytesIsRefused) {
    // A valid header of 20000 x 20000 pixels followed by almost no image data.
    auto data = encodeJpeg(16, 16, 3, false);
    // The bound i + 8 < size keeps all four size bytes inside the file.
    for (size_t i = 2; i + 8 < data.size(); ++i) {
        if (data[i] == 0xFF && data[i + 1] == 0xC0) {  // start of frame: height and width follow
            // Bytes 5 and 6 after the marker are the height and bytes 7 and 8 are the width, both
            // big-endian. 20000 becomes 78 and 32 (78 x 256 + 32 = 20000).
            data[i + 5] = 20000 >> 8;
            data[i + 6] = 20000 & 0xFF;
            data[i + 7] = 20000 >> 8;
            data[i + 8] = 20000 & 0xFF;
            break;
        }
    }
    CJpg jpg;
    auto surface = makeSurface();
    // The file keeps the byte count of a 16 x 16 image, far too few for 400 million pixels, so it
    // is refused and width stays 0.
    EXPECT_TRUE(jpg.load(surface, memoryFile(data)));
    EXPECT_EQ(surface->getWidth(), 0);
}

// A JPEG that declares 16384 x 16384 pixels, with bytes enough for that claim, is refused from its header
// with the picture limit noted; so is a mask of that size.
TEST(CJpg, APicturePastThePixelLimitIsRefusedFromItsHeader) {
    // Both dimensions become 16384, written as high byte 64 and low byte 0. The 70000 padding
    // bytes make the file long enough for its claim, so the pixel limit is what refuses it: 16384
    // x 16384 = 268,435,456 pixels.
    auto huge = [](int components) {
        auto data = encodeJpeg(16, 16, components, false);
        for (size_t i = 2; i + 8 < data.size(); ++i) {
            if (data[i] == 0xFF && data[i + 1] == 0xC0) {
                data[i + 5] = data[i + 7] = 16384 >> 8;
                data[i + 6] = data[i + 8] = 0;
                break;
            }
        }
        data.resize(data.size() + 70000, 0);
        return data;
    };
    CJpg jpg;
    const auto image = encodeJpeg(16, 16, 3, false);
    const auto mask = huge(1);
    // Pass 0 loads an oversized colour image. Pass 1 decodes a normal image with an oversized gray
    // mask, so the mask's header meets the same limit.
    for (int asMask = 0; asMask < 2; ++asMask) {
        SCOPED_TRACE(asMask != 0 ? "mask" : "image");
        auto surface = makeSurface();
        // This clears notes left by earlier tests, so that exactly one note can be counted.
        takeLimitNotes();
        if (asMask != 0) {
            EXPECT_TRUE(jpg.decodeMemory(surface, image.data(), static_cast<int>(image.size()), mask.data(),
                                         static_cast<int>(mask.size())));
        } else {
            EXPECT_TRUE(jpg.load(surface, memoryFile(huge(3))));
        }
        EXPECT_EQ(surface->getWidth(), 0);
        const std::vector<SLimitNote> notes = takeLimitNotes();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_STREQ(notes[0].format, "画像が大きすぎます（%lld メガピクセルまで）。");
    }
}

TEST(CJpg, MaskBecomesTheAlphaOfAColourImage) {
    const auto image = encodeJpeg(24, 16, 3, false);
    const auto mask = encodeJpeg(24, 16, 1, false);
    CJpg jpg;
    auto surface = makeSurface();
    ASSERT_FALSE(jpg.decodeMemory(surface, image.data(), static_cast<int>(image.size()), mask.data(),
                                  static_cast<int>(mask.size())));
    // A colour image with a mask gives an ARGB surface, and its colours must still match the
    // picture.
    EXPECT_EQ(surface->getType(), kSurfaceArgb);
    EXPECT_LE(largestError(*surface), kTolerance);
    // The alpha is the mask's gray, the picture's green.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 24; ++x) {
            ASSERT_LE(std::abs(static_cast<int>(surface->getPixel({x, y}) >> 24) - picture(x, y, 1, 24, 16)),
                      kTolerance);
        }
    }
}

TEST(CJpg, BadMasksFailTheWholeCall) {
    const auto image = encodeJpeg(24, 16, 3, false);
    const int size = static_cast<int>(image.size());
    const auto smaller = encodeJpeg(12, 16, 1, false);
    const auto colour = encodeJpeg(24, 16, 3, false);
    const auto grayImage = encodeJpeg(24, 16, 1, false);
    CJpg jpg;
    auto surface = makeSurface();
    // A mask size of 0 with a non-null pointer fails at once.
    EXPECT_TRUE(jpg.decodeMemory(surface, image.data(), size, smaller.data(), 0));
    EXPECT_EQ(surface->getWidth(), 0);  // failed before the image was looked at
    // A mask of half the image's width fails, and so does a three-component mask on the next call.
    EXPECT_TRUE(
        jpg.decodeMemory(surface, image.data(), size, smaller.data(), static_cast<int>(smaller.size())));
    EXPECT_TRUE(
        jpg.decodeMemory(surface, image.data(), size, colour.data(), static_cast<int>(colour.size())));
    // A gray image cannot take a mask.
    const auto mask = encodeJpeg(24, 16, 1, false);
    EXPECT_TRUE(jpg.decodeMemory(surface, grayImage.data(), static_cast<int>(grayImage.size()), mask.data(),
                                 static_cast<int>(mask.size())));
    // The same loader still decodes afterwards.
    EXPECT_FALSE(jpg.decodeMemory(surface, image.data(), size, mask.data(), static_cast<int>(mask.size())));
}

TEST(CJpg, SaveEncodesWithTheQualityAndDecodesBack) {
    for (const ESurfaceType type : {kSurfaceRgb, kSurfaceArgb, kSurfaceAlpha8}) {
        auto original = testing::makePictureSurface(50, 30, type);
        CJpg jpg;
        std::vector<uint8_t> low;
        // save resizes the vector as needed. A 16-byte start checks that it grows.
        std::vector<uint8_t> high(16);  // too small: grows
        const int lowSize = jpg.save(original, low, 10);
        const int highSize = jpg.save(original, high, 95);
        ASSERT_GT(lowSize, 0);
        // Quality 95 must give more bytes than quality 10.
        ASSERT_GT(highSize, lowSize);
        auto decoded = makeSurface();
        // The size returned by save, not the vector's size, marks how much of high holds the file.
        ASSERT_FALSE(jpg.decodeMemory(decoded, high.data(), highSize, nullptr, 0));
        // An ARGB surface is saved without alpha and reads back as RGB, while gray stays 8-bit.
        EXPECT_EQ(decoded->getType(), type == kSurfaceAlpha8 ? kSurfaceAlpha8 : kSurfaceRgb);
        EXPECT_LE(largestError(*decoded), kTolerance);
    }
}

TEST(CJpg, SaveOfAnEmptySurfaceReturnsZero) {
    CJpg jpg;
    std::vector<uint8_t> buffer;
    // Both an empty surface and a null surface give 0 bytes.
    EXPECT_EQ(jpg.save(makeSurface(), buffer, 80), 0);
    EXPECT_EQ(jpg.save(nullptr, buffer, 80), 0);
}

}  // namespace
}  // namespace velmora
