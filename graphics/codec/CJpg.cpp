#include "graphics/codec/CJpg.h"

// jpeglib.h needs the C stdio declarations first.
#include <jpeglib.h>

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/SystemServices.h"
#include "graphics/codec/PictureLimit.h"

namespace velmora {

namespace {

// A complete JPEG of flat content from a common encoder holds about 60 (baseline) to 250 (progressive)
// pixels per byte. Data that claims far more pixels than its bytes could carry is a lie of its header
// and is refused before libjpeg or the surface allocate for it; the margin leaves room for files cut
// short, which still decode.
constexpr uint64_t kMaxPixelsPerByte = 4096;
// Progressive files may hold any number of scans, each a full pass over the image; real encoders write
// about ten.
constexpr int kMaxScans = 500;

// libjpeg's standard error manager with the fatal handler replaced: it never returns but jumps back to
// the call that made the libjpeg object, which destroys it and fails. Messages are never printed.
struct CErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void onFatalError(j_common_ptr common) {
    std::longjmp(reinterpret_cast<CErrorManager*>(common->err)->jump, 1);
}

void onMessage(j_common_ptr) {}

// Called by libjpeg between rows and scans. A request to end stops a large picture's decode or encode
// where it is (a failure to the caller; nothing half done is kept or written).
void onProgress(j_common_ptr common) {
    if (isEndRequested() || (common->is_decompressor &&
                             reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > kMaxScans)) {
        onFatalError(common);
    }
}

void useErrorManager(jpeg_error_mgr* err) {
    jpeg_std_error(err);
    err->error_exit = onFatalError;
    err->output_message = onMessage;
}

// One decompressor with its error manager and progress hook, zeroed so that destroying it is safe at any
// point (libjpeg's create may fail before it initialises anything).
struct CDecoder {
    CDecoder() {
        std::memset(&info, 0, sizeof info);
        std::memset(&errors, 0, sizeof errors);
        std::memset(&progress, 0, sizeof progress);
        useErrorManager(&errors.pub);
        info.err = &errors.pub;
        progress.progress_monitor = onProgress;
    }

    jpeg_decompress_struct info;
    CErrorManager errors;
    jpeg_progress_mgr progress;
};

// Reads the header and sets the options the engine decodes with. libjpeg errors jump out of here, so
// the callers that set the jump hold no objects with destructors.
void startHeader(CDecoder* d, const uint8_t* data, unsigned long size) {
    jpeg_create_decompress(&d->info);
    d->info.progress = &d->progress;
    jpeg_mem_src(&d->info, data, size);
    jpeg_read_header(&d->info, TRUE);
    d->info.dct_method = JDCT_IFAST;
    d->info.do_fancy_upsampling = FALSE;
    d->info.quantize_colors = FALSE;
    d->info.two_pass_quantize = FALSE;
    d->info.dither_mode = JDITHER_NONE;
}

bool claimsTooManyPixels(const jpeg_decompress_struct& info, unsigned long size) {
    return static_cast<uint64_t>(info.image_width) * info.image_height > kMaxPixelsPerByte * size;
}

struct CMaskJob {
    const uint8_t* data;
    unsigned long size;
    std::unique_ptr<uint8_t[]>* buffer;
    size_t* capacity;
    int width;
    int height;
};

bool decodeMask(CDecoder* d, CMaskJob* job) {
    if (setjmp(d->errors.jump)) {
        jpeg_destroy_decompress(&d->info);
        return true;
    }
    startHeader(d, job->data, job->size);
    if (d->info.num_components != 1 || claimsTooManyPixels(d->info, job->size) ||
        exceedsPicturePixels(d->info.image_width, d->info.image_height)) {
        jpeg_destroy_decompress(&d->info);
        return true;
    }
    d->info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&d->info);
    const size_t width = d->info.output_width;
    const size_t bytes = width * d->info.output_height;
    if (bytes > *job->capacity) {
        job->buffer->reset(new (std::nothrow) uint8_t[bytes]);
        *job->capacity = *job->buffer != nullptr ? bytes : 0;
        if (*job->buffer == nullptr) {
            jpeg_destroy_decompress(&d->info);
            return true;
        }
    }
    while (d->info.output_scanline < d->info.output_height) {
        JSAMPROW row = job->buffer->get() + d->info.output_scanline * width;
        if (jpeg_read_scanlines(&d->info, &row, 1) != 1) {
            jpeg_destroy_decompress(&d->info);
            return true;
        }
    }
    job->width = static_cast<int>(d->info.output_width);
    job->height = static_cast<int>(d->info.output_height);
    jpeg_finish_decompress(&d->info);
    jpeg_destroy_decompress(&d->info);
    return false;
}

struct CImageJob {
    ISurface* target;
    const uint8_t* data;
    unsigned long size;
    const uint8_t* mask;  // null without a mask
    int maskWidth;
    int maskHeight;
};

bool decodeImage(CDecoder* d, const CImageJob* job) {
    if (setjmp(d->errors.jump)) {
        jpeg_destroy_decompress(&d->info);
        return true;
    }
    startHeader(d, job->data, job->size);
    ESurfaceType type;
    if (d->info.num_components == 3) {
        type = job->mask != nullptr ? kSurfaceArgb : kSurfaceRgb;
        d->info.out_color_space = JCS_EXT_BGRA;  // B, G, R, 255: the surface's own pixel layout
    } else if (d->info.num_components == 1 && job->mask == nullptr) {
        type = kSurfaceAlpha8;
        d->info.out_color_space = JCS_GRAYSCALE;
    } else {
        jpeg_destroy_decompress(&d->info);
        return true;
    }
    jpeg_calc_output_dimensions(&d->info);
    const int width = static_cast<int>(d->info.output_width);
    const int height = static_cast<int>(d->info.output_height);
    if (exceedsPicturePixels(d->info.output_width, d->info.output_height) ||
        claimsTooManyPixels(d->info, job->size) ||
        (job->mask != nullptr && (width != job->maskWidth || height != job->maskHeight))) {
        jpeg_destroy_decompress(&d->info);
        return true;
    }
    jpeg_start_decompress(&d->info);
    if (job->target->create(width, height, type, 0)) {
        jpeg_destroy_decompress(&d->info);
        return true;
    }
    job->target->lock();
    const uint8_t* maskByte = job->mask;
    while (d->info.output_scanline < d->info.output_height) {
        JSAMPROW row = job->target->getLine(static_cast<int>(d->info.output_scanline));
        if (row == nullptr || jpeg_read_scanlines(&d->info, &row, 1) != 1) {
            jpeg_destroy_decompress(&d->info);
            return true;
        }
        if (maskByte != nullptr) {
            for (int x = 0; x < width; ++x) {
                row[x * 4 + 3] = *maskByte++;
            }
        }
    }
    job->target->padEdges();
    jpeg_finish_decompress(&d->info);
    jpeg_destroy_decompress(&d->info);
    return false;
}

// The compressor's output: the caller's vector, doubled whenever it fills.
struct CDestination {
    jpeg_destination_mgr pub;
    std::vector<uint8_t>* buffer;
};

void initDestination(j_compress_ptr info) {
    auto* dest = reinterpret_cast<CDestination*>(info->dest);
    dest->pub.next_output_byte = dest->buffer->data();
    dest->pub.free_in_buffer = dest->buffer->size();
}

boolean growDestination(j_compress_ptr info) {
    auto* dest = reinterpret_cast<CDestination*>(info->dest);
    const size_t used = dest->buffer->size();
    bool grown = false;
    try {
        dest->buffer->resize(used * 2);
        grown = true;
    } catch (...) {
    }
    if (!grown) {
        onFatalError(reinterpret_cast<j_common_ptr>(info));
    }
    dest->pub.next_output_byte = dest->buffer->data() + used;
    dest->pub.free_in_buffer = dest->buffer->size() - used;
    return TRUE;
}

void finishDestination(j_compress_ptr) {}

struct CEncoder {
    CEncoder() {
        std::memset(&info, 0, sizeof info);
        std::memset(&errors, 0, sizeof errors);
        std::memset(&destination, 0, sizeof destination);
        std::memset(&progress, 0, sizeof progress);
        useErrorManager(&errors.pub);
        info.err = &errors.pub;
        progress.progress_monitor = onProgress;
        destination.pub.init_destination = initDestination;
        destination.pub.empty_output_buffer = growDestination;
        destination.pub.term_destination = finishDestination;
    }

    jpeg_compress_struct info;
    CErrorManager errors;
    CDestination destination;
    jpeg_progress_mgr progress;
};

bool encode(CEncoder* e, ISurface* surface, int quality, size_t* size) {
    if (setjmp(e->errors.jump)) {
        jpeg_destroy_compress(&e->info);
        return true;
    }
    jpeg_create_compress(&e->info);
    e->info.dest = &e->destination.pub;
    e->info.progress = &e->progress;
    const ESurfaceType type = surface->getType();
    if (type == kSurfaceAlpha8) {
        e->info.input_components = 1;
        e->info.in_color_space = JCS_GRAYSCALE;
    } else if (type == kSurfaceRgb || type == kSurfaceArgb) {
        e->info.input_components = 4;
        e->info.in_color_space = JCS_EXT_BGRX;
    } else {
        jpeg_destroy_compress(&e->info);
        return true;
    }
    // libjpeg itself rejects an empty image.
    e->info.image_width = static_cast<JDIMENSION>(surface->getWidth() > 0 ? surface->getWidth() : 0);
    e->info.image_height = static_cast<JDIMENSION>(surface->getHeight() > 0 ? surface->getHeight() : 0);
    jpeg_set_defaults(&e->info);
    jpeg_set_quality(&e->info, quality, TRUE);
    surface->lock();
    jpeg_start_compress(&e->info, TRUE);
    while (e->info.next_scanline < e->info.image_height) {
        JSAMPROW row = surface->getLine(static_cast<int>(e->info.next_scanline));
        if (row == nullptr) {
            jpeg_destroy_compress(&e->info);
            return true;
        }
        jpeg_write_scanlines(&e->info, &row, 1);
    }
    jpeg_finish_compress(&e->info);
    *size = e->destination.buffer->size() - e->destination.pub.free_in_buffer;
    jpeg_destroy_compress(&e->info);
    return false;
}

}  // namespace

void CJpg::getExtensions(std::vector<std::string>& out) {
    out = {"jpg", "jpeg", "JPG", "JPEG"};
}

bool CJpg::load(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file) {
    if (target == nullptr || file == nullptr) {
        return true;
    }
    const long size = file->getSize();
    if (size <= 0 || size > INT_MAX - 4096 || file->seek(0, 0) != 0) {
        return true;
    }
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[static_cast<size_t>(size) + 4096]);
    if (data == nullptr) {
        return true;
    }
    const unsigned count = file->read(data.get(), static_cast<unsigned>(size));
    return decodeMemory(std::move(target), data.get(), static_cast<int>(count), nullptr, 0);
}

bool CJpg::decodeMemory(std::shared_ptr<ISurface> target, const uint8_t* data, int size, const uint8_t* mask,
                        int maskSize) {
    if (target == nullptr || data == nullptr || size <= 1 || data[0] != 0xFF || data[1] != 0xD8) {
        return true;
    }
    CImageJob image{target.get(), data, static_cast<unsigned long>(size), nullptr, 0, 0};
    CDecoder maskDecoder;
    CDecoder decoder;
    try {
        if (mask != nullptr) {
            if (maskSize <= 1 || mask[0] != 0xFF || mask[1] != 0xD8) {
                return true;
            }
            CMaskJob job{mask, static_cast<unsigned long>(maskSize), &maskBuffer, &maskCapacity, 0, 0};
            if (decodeMask(&maskDecoder, &job)) {
                return true;
            }
            image.mask = maskBuffer.get();
            image.maskWidth = job.width;
            image.maskHeight = job.height;
        }
        return decodeImage(&decoder, &image);
    } catch (...) {
        // Only the surface's own work can throw (libjpeg errors come back as results); the decoder it
        // interrupted still needs destroying, which is safe on one never created.
        jpeg_destroy_decompress(&decoder.info);
        return true;
    }
}

int CJpg::save(std::shared_ptr<ISurface> surface, std::vector<uint8_t>& buffer, int quality) {
    if (surface == nullptr) {
        return 0;
    }
    CEncoder encoder;
    encoder.destination.buffer = &buffer;
    try {
        if (buffer.empty()) {
            buffer.resize(4096);
        }
        size_t size = 0;
        if (encode(&encoder, surface.get(), quality, &size) || size > INT_MAX) {
            return 0;
        }
        return static_cast<int>(size);
    } catch (...) {
        jpeg_destroy_compress(&encoder.info);
        return 0;
    }
}

}  // namespace velmora
