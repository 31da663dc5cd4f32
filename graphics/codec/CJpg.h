#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/codec/IImageLoader.h"

namespace velmora {

// JPEG images: decoding files and memory (movie frames, optionally with a second, single-channel JPEG
// as the alpha mask) and encoding surfaces with a quality. Every call makes its own libjpeg object, so
// one loader may serve several threads as long as masks are not used; the mask buffer is the only state
// kept between calls.
class CJpg : public IImageLoader {
public:
    // "jpg", "jpeg", "JPG", "JPEG".
    void getExtensions(std::vector<std::string>& out) override;
    // Reads the whole file and decodes it without a mask.
    bool load(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file) override;

    // Decodes size bytes of JPEG data into target: 3 components give type 1 (type 2 with a mask, whose
    // bytes become the alpha), 1 component without a mask type 0, anything else fails. A mask must be a
    // single-channel JPEG of the image's size. Data cut short inside the image data still decodes (the
    // rest is filled in); cut before the first scan it fails. True on failure, also when a request to end
    // stopped the decode (as it stops save).
    virtual bool decodeMemory(std::shared_ptr<ISurface> target, const uint8_t* data, int size,
                              const uint8_t* mask, int maskSize);
    // Encodes the surface (colour rows, or gray rows of a type 0 surface) with libjpeg's defaults and the
    // given quality into buffer, which grows as needed (an empty one starts at 4096 bytes). The encoded
    // bytes are the first ones of buffer; returns their count, 0 on failure (among them an empty surface).
    virtual int save(std::shared_ptr<ISurface> surface, std::vector<uint8_t>& buffer, int quality);

private:
    std::unique_ptr<uint8_t[]> maskBuffer;
    size_t maskCapacity = 0;
};

}  // namespace velmora
