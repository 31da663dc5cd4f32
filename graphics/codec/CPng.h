#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/FilePaths.h"
#include "graphics/codec/IImageLoader.h"

namespace velmora {

// PNG images: decoding into surfaces, the "tEXt" comments, and encoding surfaces (screenshots, layer
// images, glyph-cache pages).
class CPng : public IImageLoader {
public:
    // Where an encoded PNG goes. bytes.size() is the capacity and size the bytes used; a write that does
    // not fit doubles the capacity as often as needed. With countOnly nothing is stored and only size
    // grows.
    struct COutputBuffer {
        static constexpr size_t kInitialCapacity = 102400;

        explicit COutputBuffer(size_t capacity = kInitialCapacity) : bytes(capacity) {}

        // False when the bytes could not be stored.
        bool append(const uint8_t* data, size_t count);

        std::vector<uint8_t> bytes;
        size_t size = 0;
        bool countOnly = false;
    };

    // "png", "PNG".
    void getExtensions(std::vector<std::string>& out) override;
    // Gray images give type 0, RGB and untransparent palette images type 1, images with alpha type 2;
    // 16-bit samples are cut to 8 bits. A null target only tests the format. A request to end stops the
    // decode where it is, as a failure.
    bool load(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file) override;

    // The "tEXt" chunks of the file from its current position, keyword to text (a later chunk replaces an
    // earlier one of the same keyword); other chunks are skipped. True on failure: a bad signature, a
    // short read, or no "IEND".
    virtual bool readComments(std::shared_ptr<CFile> file, std::map<std::string, std::string>& comments);
    // Encodes surface into out (emptied first): 8-bit gray, RGB (type 1) or RGBA (type 2), no interlace,
    // no filtering, zlib level compressionLevel (-1 the default), and one uncompressed "tEXt" chunk per
    // comment in key order. True on failure, also when a request to end stopped the encode.
    virtual bool saveWithComments(std::shared_ptr<ISurface> surface, COutputBuffer& out, int compressionLevel,
                                  const std::map<std::string, std::string>& comments);
    virtual bool save(std::shared_ptr<ISurface> surface, COutputBuffer& out, int compressionLevel);

    // Encodes surface and writes the file atomically (the old file stays when anything fails). path is in
    // the game's encoding, relative to base. True on failure.
    bool saveToFile(std::shared_ptr<ISurface> surface, const std::string& path, int encoding, EFileBase base,
                    const std::map<std::string, std::string>& comments = {});
};

}  // namespace velmora
