/*
 * Decodes PNG files into surfaces and encodes surfaces into PNG data with libpng, and reads "tEXt"
 * comments by walking the chunks itself without libpng. load checks the signature and the first
 * chunk's type, then runs decode, and saveWithComments runs encode; libpng's error callback
 * longjmps back to the setjmp in those two functions, which report the failure, and the callers
 * then always destroy the libpng structs. Encoded bytes go through writeToBuffer into a
 * COutputBuffer, whose first size bytes saveToFile hands to writeFileAtomically.
 */
#include "graphics/codec/CPng.h"

#include <png.h>
#include <zlib.h>

#include <climits>
#include <csetjmp>
#include <cstring>
#include <new>

#include "foundation/CAtomicFile.h"
#include "foundation/LimitNotes.h"
#include "foundation/SystemServices.h"
#include "graphics/codec/PictureLimit.h"

namespace velmora {

namespace {

// Deflate never shrinks data by more than about 1032:1, so an image whose pixels would need more than
// this many times the file's bytes is a lie of its header, refused before any pixel memory is taken.
constexpr uint64_t kMaxDeflateRatio = 1032;

// libpng passes a size_t length but CFile::read takes unsigned, so a length above UINT_MAX or a
// short read raises png_error, which ends decode with a failure.
void readFromFile(png_structp png, png_bytep data, size_t length) {
    auto* file = static_cast<CFile*>(png_get_io_ptr(png));
    if (length > UINT_MAX || file->read(data, static_cast<unsigned>(length)) != length) {
        png_error(png, "unexpected end of data");
    }
}

// The io pointer is the COutputBuffer that encode registered; a failed append becomes png_error,
// so encode returns true instead of writing a truncated image.
void writeToBuffer(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<CPng::COutputBuffer*>(png_get_io_ptr(png));
    if (!out->append(data, length)) {
        png_error(png, "out of memory");
    }
}

// Output goes to memory, so there is nothing to flush.
void flushNothing(png_structp) {}

// Called by libpng after each row it reads or writes: a request to end stops a large picture's decode or
// encode where it is (the caller sees a failure; nothing half done is kept or written).
void stopOnEndRequest(png_structp png, png_uint_32, int) {
    if (isEndRequested()) {
        png_error(png, "stopped: the game is asked to end");
    }
}

// libpng's own handlers print; the engine's callers report failures themselves.
[[noreturn]] void onError(png_structp png, png_const_charp) {
    // Jumps to the setjmp in decode or encode, both of which then return true.
    png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

// Everything that may fail inside libpng runs in these two functions: libpng reports errors by a longjmp
// back to their setjmp, so they hold no object with a destructor (the row table belongs to the caller).
bool decode(png_structp png, png_infop info, ISurface* target, CFile* file, std::vector<png_bytep>* rows) {
    // A nonzero return means libpng jumped back here after an error.
    if (setjmp(png_jmpbuf(png))) {
        return true;
    }
    // Taken before any reading; the ratio check below compares the pixel size against it.
    const long fileSize = file->getSize();
    png_set_read_fn(png, file, readFromFile);
    png_set_read_status_fn(png, stopOnEndRequest);
    // Only the pixels matter here: every ancillary chunk (texts, profiles, ...) is skipped unread, so a
    // chunk length that lies never makes libpng allocate for it.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);
    // With a null target, only the signature and header had to parse, so the format test succeeds
    // here.
    if (target == nullptr) {
        return false;
    }
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colorType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    // Bits per row are rounded up to whole bytes, then multiplied by height. For example,
    // 1000x1000 RGB at depth 8 gives 3000 bytes per row and 3,000,000 in all; 3,000,000 / 1032 =
    // 2906, so a file smaller than 2906 bytes is refused.
    const uint64_t packedBytes =
        (static_cast<uint64_t>(width) * png_get_channels(png, info) * depth + 7) / 8 * height;
    if (exceedsPicturePixels(width, height) || fileSize <= 0 ||
        packedBytes / kMaxDeflateRatio > static_cast<uint64_t>(fileSize)) {
        return true;  // before libpng's row buffers or the surface are allocated
    }

    ESurfaceType type;
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY:
            if (depth < 8) {
                // Gray samples of 1, 2 or 4 bits are widened to one byte per pixel, the layout of
                // type 0.
                png_set_expand_gray_1_2_4_to_8(png);
            }
            type = kSurfaceAlpha8;
            break;
        case PNG_COLOR_TYPE_RGB:
            if (depth != 8 && depth != 16) {
                return true;
            }
            // A 0xFF byte after each pixel makes RGB rows 4 bytes per pixel, like the alpha types.
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
            type = kSurfaceRgb;
            break;
        case PNG_COLOR_TYPE_PALETTE: {
            png_set_palette_to_rgb(png);
            png_bytep alphas = nullptr;
            int alphaCount = 0;
            png_color_16p transparent = nullptr;
            // Only a palette with at least one tRNS entry gets an alpha channel; any other palette
            // becomes opaque RGB with filler.
            if (png_get_valid(png, info, PNG_INFO_tRNS) &&
                png_get_tRNS(png, info, &alphas, &alphaCount, &transparent) != 0 && alphaCount > 0) {
                png_set_tRNS_to_alpha(png);
                type = kSurfaceArgb;
            } else {
                png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
                type = kSurfaceRgb;
            }
            break;
        }
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            png_set_gray_to_rgb(png);
            type = kSurfaceArgb;
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            if (depth != 8 && depth != 16) {
                return true;
            }
            type = kSurfaceArgb;
            break;
        default:
            return true;
    }
    if (depth == 16) {
        png_set_strip_16(png);
    }
    if (type != kSurfaceAlpha8) {
        // Swaps colour order to blue first, which is the surface's byte order.
        png_set_bgr(png);
    }
    // Makes png_read_image deinterlace, so every row pointer receives a finished row.
    png_set_interlace_handling(png);
    // Refreshes info so that rowbytes reflects the transformations set above.
    png_read_update_info(png, info);

    const uint64_t bytesPerPixel = type == kSurfaceAlpha8 ? 1 : 4;
    // For example, a 100-pixel-wide RGB image with filler must give 400 row bytes; any other count
    // means the transformation set did not match the surface type.
    if (png_get_rowbytes(png, info) != bytesPerPixel * width) {
        return true;  // the transformations did not give the surface's row layout
    }
    // A true result from create is a failure.
    if (width > INT_MAX || height > INT_MAX ||
        target->create(static_cast<int>(width), static_cast<int>(height), type, 0)) {
        return true;
    }
    target->lock();
    // The row table lives in the caller's vector because this frame may be left by longjmp.
    rows->resize(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        (*rows)[y] = target->getLine(static_cast<int>(y));
        if ((*rows)[y] == nullptr) {
            return true;
        }
    }
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    // Runs only after every row has been written.
    target->padEdges();
    return false;
}

bool encode(png_structp png, png_infop info, ISurface* surface, CPng::COutputBuffer* out, int level,
            png_textp texts, int textCount) {
    if (setjmp(png_jmpbuf(png))) {
        return true;
    }
    int colorType;
    switch (surface->getType()) {
        case kSurfaceAlpha8:
            colorType = PNG_COLOR_TYPE_GRAY;
            break;
        case kSurfaceRgb:
            colorType = PNG_COLOR_TYPE_RGB;
            break;
        case kSurfaceArgb:
            colorType = PNG_COLOR_TYPE_RGB_ALPHA;
            break;
        default:
            return true;
    }
    const int width = surface->getWidth();
    const int height = surface->getHeight();
    if (width < 1 || height < 1) {
        return true;
    }
    // The surface is locked before getLine hands out row pointers.
    surface->lock();
    png_set_write_fn(png, out, writeToBuffer, flushNothing);
    png_set_write_status_fn(png, stopOnEndRequest);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, level);
    if (textCount > 0) {
        png_set_text(png, info, texts, textCount);
    }
    png_write_info(png, info);
    // On writing, png_set_filler strips the fourth byte of each 4-byte surface pixel, giving
    // 3-byte RGB.
    if (colorType == PNG_COLOR_TYPE_RGB) {
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    // Surface rows are blue first; this swaps them back to the RGB order PNG stores.
    if (colorType != PNG_COLOR_TYPE_GRAY) {
        png_set_bgr(png);
    }
    for (int y = 0; y < height; ++y) {
        png_bytep row = surface->getLine(y);
        if (row == nullptr) {
            return true;
        }
        png_write_row(png, row);
    }
    // Writes the trailing chunks, including "tEXt" and IEND.
    png_write_end(png, info);
    return false;
}

uint32_t bigEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// load compares only the first 4 bytes of this signature, while readComments compares all 8.
const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

bool CPng::COutputBuffer::append(const uint8_t* data, size_t count) {
    // Counting mode sums sizes without storing anything or checking for overflow.
    if (countOnly) {
        size += count;
        return true;
    }
    if (count > SIZE_MAX - size) {
        return false;
    }
    if (size + count > bytes.size()) {
        // Capacity doubles from the current size (1 when empty) until the data fits. For example,
        // with 102400 bytes held, size 100000 and count 5000, the capacity becomes 204800.
        size_t capacity = bytes.empty() ? 1 : bytes.size();
        while (capacity < size + count) {
            if (capacity > SIZE_MAX / 2) {
                return false;
            }
            capacity *= 2;
        }
        try {
            bytes.resize(capacity);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    std::memcpy(bytes.data() + size, data, count);
    size += count;
    return true;
}

void CPng::getExtensions(std::vector<std::string>& out) {
    out = {"png", "PNG"};
}

bool CPng::load(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file) {
    if (file == nullptr) {
        return true;
    }
    uint8_t head[16];
    // The 16 bytes are the 8-byte signature, the first chunk's 4-byte length and its type, which
    // must be "IHDR". The second seek rewinds because libpng reads the signature itself.
    if (file->seek(0, 0) != 0 || file->read(head, sizeof head) != sizeof head ||
        std::memcmp(head, kSignature, 4) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0 ||
        file->seek(0, 0) != 0) {
        return true;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (png == nullptr) {
        return true;
    }
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    // Stays true when the info struct cannot be made or an exception leaves decode.
    bool failed = true;
    if (info != nullptr) {
        try {
            failed = decode(png, info, target.get(), file.get(), &rows);
        } catch (...) {
            failed = true;
        }
    }
    // Runs on every path after png was created; rows is freed with this frame.
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return failed;
}

// The comments are looked for in at most this many chunks: each costs a seek and a read, and a file of
// millions of empty chunks would hold the caller for seconds. Images of hundreds of megabytes stay within it.
constexpr int kMaxPngChunks = 1 << 16;
// Noted (with kMaxPngChunks) when the comments are not found within them.
constexpr char kTooManyPngChunks[] = "PNG ファイルのチャンクが多すぎます（%lld 個まで）。";

// The file must already stand at the signature, because reading starts from its current position.
bool CPng::readComments(std::shared_ptr<CFile> file, std::map<std::string, std::string>& comments) {
    if (file == nullptr) {
        return true;
    }
    uint8_t signature[8];
    if (file->read(signature, sizeof signature) != sizeof signature ||
        std::memcmp(signature, kSignature, sizeof signature) != 0) {
        return true;
    }
    const long fileSize = file->getSize();
    if (fileSize < 0) {
        return true;
    }
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC.
    for (int chunks = 0;; ++chunks) {
        uint8_t head[8];
        if (file->read(head, sizeof head) != sizeof head) {
            return true;
        }
        const uint32_t length = bigEndian32(head);
        // IEND ends the walk successfully whatever its length field says.
        if (std::memcmp(head + 4, "IEND", 4) == 0) {
            return false;
        }
        // Checked after the IEND test, so a file whose IEND comes right after kMaxPngChunks other
        // chunks still succeeds.
        if (chunks >= kMaxPngChunks) {
            noteLimit(kTooManyPngChunks, kMaxPngChunks);
            return true;
        }
        const long position = file->tell();
        // The data plus the CRC must fit in what is left of the file; 64-bit arithmetic avoids
        // overflow. For example, with fileSize 100, position 50 and length 47, 51 > 50 is refused.
        if (position < 0 || static_cast<uint64_t>(length) + 4 > static_cast<uint64_t>(fileSize - position)) {
            return true;  // the chunk claims more bytes than the file holds
        }
        if (std::memcmp(head + 4, "tEXt", 4) == 0) {
            std::string body(length, '\0');
            if (length > 0 && file->read(body.data(), length) != length) {
                return true;
            }
            // The body is a keyword, a NUL, then the text; a body without a NUL becomes a keyword
            // with empty text.
            const size_t split = body.find('\0');
            if (split == std::string::npos) {
                comments[body] = std::string();
            } else {
                comments[body.substr(0, split)] = body.substr(split + 1);
            }
            // Skips the CRC, which is not checked.
            if (file->seek(4, 1) != 0) {
                return true;
            }
        } else if (file->seek(static_cast<long>(length) + 4, 1) != 0) {
            return true;
        }
    }
}

bool CPng::saveWithComments(std::shared_ptr<ISurface> surface, COutputBuffer& out, int compressionLevel,
                            const std::map<std::string, std::string>& comments) {
    // Only the used count is reset; the capacity is kept for reuse.
    out.size = 0;
    if (surface == nullptr) {
        return true;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (png == nullptr) {
        return true;
    }
    png_infop info = png_create_info_struct(png);
    bool failed = true;
    if (info != nullptr) {
        try {
            // libpng takes non-const texts: it gets copies that outlive the encoding.
            std::vector<std::string> strings;
            // Reserving both strings per comment up front means push_back never reallocates, so
            // the data pointers taken below stay valid while encode runs.
            strings.reserve(comments.size() * 2);
            std::vector<png_text> texts(comments.size());
            size_t i = 0;
            for (const auto& [keyword, text] : comments) {
                strings.push_back(keyword);
                strings.push_back(text);
                texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
                // The keyword is the string pushed just before the text.
                texts[i].key = strings[strings.size() - 2].data();
                texts[i].text = strings.back().data();
                texts[i].text_length = strings.back().size();
                ++i;
            }
            failed = encode(png, info, surface.get(), &out, compressionLevel, texts.data(),
                            static_cast<int>(texts.size()));
        } catch (...) {
            failed = true;
        }
    }
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return failed;
}

bool CPng::save(std::shared_ptr<ISurface> surface, COutputBuffer& out, int compressionLevel) {
    // The same as saveWithComments with no "tEXt" chunks.
    return saveWithComments(std::move(surface), out, compressionLevel, {});
}

bool CPng::saveToFile(std::shared_ptr<ISurface> surface, const std::string& path, int encoding,
                      EFileBase base, const std::map<std::string, std::string>& comments) {
    COutputBuffer out;
    // The default zlib level is used; an encode failure writes nothing.
    if (saveWithComments(std::move(surface), out, Z_DEFAULT_COMPRESSION, comments)) {
        return true;
    }
    // Only the first out.size bytes are written, and the result of writeFileAtomically is returned
    // as is.
    return writeFileAtomically(path, out.bytes.data(), out.size, encoding, base);
}

}  // namespace velmora
