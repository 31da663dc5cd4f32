#include "media/video/CTheora.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>

#include "app/Clock.h"
#include "foundation/CFile.h"
#include "foundation/CFileName.h"
#include "foundation/CRestoreBudget.h"
#include "foundation/LimitNotes.h"
#include "graphics/ISurface.h"

namespace velmora {

namespace {

constexpr unsigned kHeaderBlock = 4096;
constexpr unsigned kDataBlock = 65536;
// Frames larger than this are refused before the decoder allocates for them: a header of a few bytes can
// claim a frame of a million pixels square.
constexpr uint64_t kMaxFramePixels = uint64_t{1} << 24;
// The three headers stand at the start of a movie, behind those of its other streams; a file whose first
// this many bytes hold no complete set is no movie, however much more it holds.
constexpr uint64_t kMaxHeaderBytes = uint64_t{16} << 20;
// Noted (with kMaxHeaderBytes in MiB) when the headers are not found within them.
constexpr char kHeadersTooFar[] = "Theora 動画のヘッダーが見つかりません（先頭 %lld MiB まで）。";

// Full-range BT.601 in 16.16 fixed point; luma is used as it is.
struct SColorTables {
    int redFromCr[256];
    int blueFromCb[256];
    int greenFromCr[256];
    int greenFromCb[256];
    // Indexed by value + 512.
    uint8_t clamp[1280];

    SColorTables() {
        for (int i = 0; i < 256; ++i) {
            redFromCr[i] = (91881 * (i - 128) + 32768) >> 16;
            blueFromCb[i] = (116130 * (i - 128) + 32768) >> 16;
            greenFromCr[i] = -46802 * (i - 128);
            greenFromCb[i] = -22553 * (i - 128) + 32768;
        }
        for (int i = 0; i < 1280; ++i) {
            clamp[i] = static_cast<uint8_t>(std::clamp(i - 512, 0, 255));
        }
    }
};

// What a decoder holds whatever its frame size: its code tables, some 240 KB (a movie of 16 x 16 pixels
// costs that much).
constexpr int64_t kDecoderTableBytes = int64_t{256} << 10;

// What a decoder holds: its tables, and for its frames the reference frames and the one being decoded, each
// plane with a border of 16 pixels round it, in the movie's chroma format.
int64_t decoderBytes(const th_info& info) {
    const int64_t planePixels = (int64_t{info.frame_width} + 32) * (int64_t{info.frame_height} + 32);
    // Bytes of a frame per pixel, doubled: 4:2:0 1.5, 4:2:2 2, 4:4:4 3.
    const int64_t doubledBytes = info.pixel_fmt == TH_PF_444 ? 6 : info.pixel_fmt == TH_PF_422 ? 4 : 3;
    return kDecoderTableBytes + 4 * planePixels * doubledBytes / 2;
}

// What an open movie holds: its decoder and the sync state's buffer of file blocks (a block, what it has
// not used of the last one, and the 4 KB the buffer grows by beyond what is asked).
int64_t heldBytes(const th_info& info, unsigned dataBlock) {
    return decoderBytes(info) + 2 * int64_t{dataBlock} + kHeaderBlock;
}

// Built once per process, by the first movie made.
const SColorTables& colorTables() {
    static const SColorTables tables;
    return tables;
}

}  // namespace

CTheora::CTheora(IClock& clock) : clock(clock) {
    th_info_init(&info);
    colorTables();
}

CTheora::CTheora() : CTheora(getProcessClock()) {}

CTheora::~CTheora() {
    close();
    freeStates();
    file.reset();
    target.reset();
}

bool CTheora::isPlaying() const {
    std::lock_guard<std::mutex> lock(mutex);
    return !ended;
}

int64_t CTheora::getDecodedCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return decodedCount;
}

int64_t CTheora::getTargetCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return targetCount;
}

bool CTheora::open(std::shared_ptr<ISurface> newTarget, std::shared_ptr<CFile> newFile, bool newLoop) {
    close();
    target = std::move(newTarget);
    file = std::move(newFile);
    loop = newLoop;
    if (charge.takeFile()) {
        return true;
    }
    if (readHeaders()) {
        freeStates();
        charge.release();
        return true;
    }

    // The alpha movie: "op.ogv" has "op_m.ogv", a name without extension "op" has "op_m.".
    CFileName name(file->getPath());
    std::shared_ptr<CFile> alphaFile = file->clone(false);
    if (alphaFile != nullptr &&
        !alphaFile->open((name.getPathWithoutExtension() + "_m." + name.getExtension()).c_str())) {
        alphaMovie = std::make_shared<CTheora>(clock);
        alphaMovie->file = std::move(alphaFile);
        alphaMovie->loop = loop;
        // A missing or broken alpha movie is no error: the movie plays opaque.
        if (alphaMovie->charge.takeFile() || alphaMovie->readHeaders() || alphaMovie->startDecoding()) {
            alphaMovie.reset();
        }
    }
    if (startDecoding()) {
        close();
        return true;
    }
    return false;
}

unsigned CTheora::readBlock(unsigned size) {
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(size));
    if (buffer == nullptr) {
        return 0;
    }
    unsigned got = file->read(buffer, size);
    ogg_sync_wrote(&sync, static_cast<long>(got));
    return got;
}

bool CTheora::readHeaders() {
    close();
    freeStates();
    if (file == nullptr || file->seek(0, 0) != 0) {
        return true;
    }
    // A small movie (a thumbnail's) is read in blocks no larger than itself: a block of a movie's sync
    // buffer is memory that each open movie holds.
    const long fileSize = file->getSize();
    dataBlock = fileSize > 0 && fileSize < static_cast<long>(kDataBlock)
                    ? std::max(static_cast<unsigned>(fileSize), kHeaderBlock)
                    : kDataBlock;
    ogg_sync_init(&sync);
    syncReady = true;
    th_comment comment;
    th_comment_init(&comment);
    th_setup_info* setup = nullptr;
    int accepted = 0;
    bool failed = false;
    uint64_t headerBytes = 0;
    while (accepted < 3) {
        if (headerBytes >= kMaxHeaderBytes) {
            noteLimit(kHeadersTooFar, static_cast<long long>(kMaxHeaderBytes >> 20));
            failed = true;
            break;
        }
        const unsigned got = readBlock(kHeaderBlock);
        if (got == 0) {
            failed = true;
            break;
        }
        headerBytes += got;
        ogg_page page;
        for (int got; (got = ogg_sync_pageout(&sync, &page)) != 0;) {
            if (got < 0) {
                continue;
            }
            // A new stream is followed until one of its packets is taken as a Theora header; from then on
            // the pages of other streams (a sound track, say) are refused by the stream state.
            if (ogg_page_bos(&page) && accepted == 0) {
                if (streamReady) {
                    ogg_stream_clear(&stream);
                }
                ogg_stream_init(&stream, ogg_page_serialno(&page));
                streamReady = true;
            }
            if (!streamReady) {
                continue;
            }
            ogg_stream_pagein(&stream, &page);
            // The packets after the third header stay queued for the decode steps.
            ogg_packet packet;
            for (int packets; accepted < 3 && (packets = ogg_stream_packetout(&stream, &packet)) != 0;) {
                if (packets > 0 && th_decode_headerin(&info, &comment, &setup, &packet) > 0) {
                    ++accepted;
                }
            }
        }
    }
    th_comment_clear(&comment);
    const uint64_t framePixels = uint64_t{info.frame_width} * info.frame_height;
    if (failed || setup == nullptr || info.pic_width == 0 || info.pic_height == 0 ||
        framePixels > kMaxFramePixels || info.fps_numerator == 0 || info.fps_denominator == 0 ||
        info.pixel_fmt == TH_PF_RSVD ||
        CRestoreBudget::charge(CRestoreBudget::Memory, heldBytes(info, dataBlock)) ||
        charge.takeBytes(heldBytes(info, dataBlock)) ||
        (target != nullptr && target->create(static_cast<int>(info.pic_width),
                                             static_cast<int>(info.pic_height), kSurfaceArgb, 0))) {
        th_setup_free(setup);
        return true;
    }
    pictureOffset = TPoint<int>(static_cast<int>(info.pic_x), static_cast<int>(info.pic_y));
    const float fps = static_cast<float>(info.fps_numerator) / static_cast<float>(info.fps_denominator);
    frameDuration = 1000.0f / fps;
    frameRateCeiling = static_cast<int>(std::min(std::ceil(static_cast<double>(fps)), double{INT_MAX}));
    decoder = th_decode_alloc(&info, setup);
    th_setup_free(setup);
    return decoder == nullptr;
}

void CTheora::freeStates() {
    if (decoder != nullptr) {
        th_decode_free(decoder);
        decoder = nullptr;
    }
    if (streamReady) {
        ogg_stream_clear(&stream);
        streamReady = false;
    }
    if (syncReady) {
        ogg_sync_clear(&sync);
        syncReady = false;
    }
    th_info_clear(&info);
    th_info_init(&info);
}

bool CTheora::startDecoding() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = false;
        newPicture = false;
        decodedCount = -1;
        targetCount = 0;
    }
    startTime = 0;
    skipping = false;
    countedThisPass = false;
    if (CMovieDecodePool::instance().start(*this)) {
        return true;
    }
    decoding = true;
    return false;
}

void CTheora::close() {
    if (decoder == nullptr && !decoding) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
    }
    signal.notify_all();
    if (decoding) {
        CMovieDecodePool::instance().stop(*this);
        decoding = false;
    }
    freeStates();
    alphaMovie.reset();
    charge.release();
}

bool CTheora::decodeStep() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Nothing wanted yet: the next advance of the display wakes the movie again.
        if (ended || decodedCount >= targetCount) {
            return false;
        }
        if (targetCount - decodedCount > 1) {
            skipping = true;
        }
    }
    ogg_packet packet;
    const int got = streamReady ? ogg_stream_packetout(&stream, &packet) : 0;
    if (got < 0) {
        // A gap in the data: the next packet follows.
        return true;
    }
    if (got > 0) {
        const bool interFrame = packet.bytes == 0 || (packet.packet[0] & 0xC0) == 0x40;
        if (!(skipping && interFrame)) {
            if (packet.granulepos >= 0) {
                th_decode_ctl(decoder, TH_DECCTL_SET_GRANPOS, &packet.granulepos, sizeof packet.granulepos);
            }
            const int result = th_decode_packetin(decoder, &packet, nullptr);
            if (result != 0 && result != TH_DUPFRAME) {
                // Header packets met again by a loop and damaged packets are not frames.
                return true;
            }
            skipping = false;
            std::lock_guard<std::mutex> lock(mutex);
            newPicture = result == 0;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++decodedCount;
        }
        countedThisPass = true;
        signal.notify_all();
        return true;
    }
    if (readBlock(dataBlock) == 0) {
        // A looping file that never yields a frame would be read over and over: a whole pass without one
        // ends it.
        if (loop && countedThisPass) {
            countedThisPass = false;
            ogg_stream_reset(&stream);
            ogg_sync_reset(&sync);
            file->seek(0, 0);
            return true;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
        }
        signal.notify_all();
        return false;
    }
    ogg_page page;
    for (int pages; (pages = ogg_sync_pageout(&sync, &page)) != 0;) {
        if (pages > 0 && streamReady) {
            ogg_stream_pagein(&stream, &page);
        }
    }
    return true;
}

void CTheora::update() {
    if (decoder == nullptr) {
        return;
    }
    bool convertNow = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        signal.wait(lock, [this] { return ended || decodedCount >= targetCount; });
        if (ended && decodedCount < targetCount) {
            // The display wants a frame past the end; the target keeps the last picture.
            lock.unlock();
            close();
            if (onFinish) {
                // Last: the callback may drop the layer that holds this movie.
                std::function<void()> callback = onFinish;
                callback();
            }
            return;
        }
        convertNow = newPicture;
        newPicture = false;
    }
    const uint32_t now = clock.getMilliseconds();
    if (startTime == 0) {
        // The clock starts when the first frame is ready.
        startTime = now;
    }
    if (alphaMovie != nullptr) {
        std::lock_guard<std::mutex> lock(alphaMovie->mutex);
        convertNow = convertNow || alphaMovie->newPicture;
        alphaMovie->newPicture = false;
    }
    if (convertNow) {
        convert();
    }

    int64_t wanted = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const double due =
            std::floor(static_cast<double>(static_cast<float>(now - startTime) / frameDuration));
        const double lag = due - static_cast<double>(targetCount);
        if (lag < 0) {
            return;
        }
        ++targetCount;
        if (lag > 0 && delayMargin >= 0 && lag * frameDuration > delayMargin) {
            targetCount += static_cast<int64_t>(std::min(lag, static_cast<double>(frameRateCeiling)));
        }
        wanted = targetCount;
    }
    signal.notify_all();
    CMovieDecodePool::instance().wake(*this);
    if (alphaMovie != nullptr) {
        {
            std::lock_guard<std::mutex> lock(alphaMovie->mutex);
            alphaMovie->targetCount = wanted;
        }
        alphaMovie->signal.notify_all();
        CMovieDecodePool::instance().wake(*alphaMovie);
    }
}

void CTheora::convert() {
    th_ycbcr_buffer alpha;
    bool hasAlpha = false;
    if (alphaMovie != nullptr) {
        int64_t wanted = getTargetCount();
        std::unique_lock<std::mutex> lock(alphaMovie->mutex);
        alphaMovie->signal.wait(lock,
                                [&] { return alphaMovie->ended || alphaMovie->decodedCount >= wanted; });
        // An alpha movie that never decoded a frame has no picture to give.
        hasAlpha = alphaMovie->decodedCount >= 0 && alphaMovie->decoder != nullptr &&
                   th_decode_ycbcr_out(alphaMovie->decoder, alpha) == 0;
    }
    th_ycbcr_buffer picture;
    if (target == nullptr || th_decode_ycbcr_out(decoder, picture) != 0) {
        return;
    }
    target->lock();
    if (target->getBytesPerPixel() != 4) {
        return;
    }
    const int picX = pictureOffset.getX();
    const int picY = pictureOffset.getY();
    // The surface was made at the picture's size; anything else is cut to what the picture has.
    const int width = std::min(target->getWidth(), picture[0].width - picX);
    const int height = std::min(target->getHeight(), picture[0].height - picY);
    int alphaX = 0;
    int alphaY = 0;
    if (hasAlpha) {
        alphaX = alphaMovie->pictureOffset.getX();
        alphaY = alphaMovie->pictureOffset.getY();
        // An alpha frame smaller than the picture would be read past its end: it is ignored.
        hasAlpha = alphaX + width <= alpha[0].width && alphaY + height <= alpha[0].height;
    }
    // Chroma planes are subsampled horizontally unless 4:4:4 and vertically only in 4:2:0.
    const int xShift = info.pixel_fmt == TH_PF_444 ? 0 : 1;
    const int yShift = info.pixel_fmt == TH_PF_420 ? 1 : 0;
    const SColorTables& tables = colorTables();
    const uint8_t* clamp = tables.clamp + 512;
    for (int y = 0; y < height; ++y) {
        uint8_t* out = target->getLine(y);
        if (out == nullptr) {
            return;
        }
        const uint8_t* luma = picture[0].data + static_cast<ptrdiff_t>(picY + y) * picture[0].stride + picX;
        const ptrdiff_t chromaRow = (picY >> yShift) + (y >> yShift);
        const uint8_t* cb = picture[1].data + chromaRow * picture[1].stride + (picX >> xShift);
        const uint8_t* cr = picture[2].data + chromaRow * picture[2].stride + (picX >> xShift);
        const uint8_t* alphaRow =
            hasAlpha ? alpha[0].data + static_cast<ptrdiff_t>(alphaY + y) * alpha[0].stride + alphaX
                     : nullptr;
        for (int x = 0; x < width; ++x, out += 4) {
            const int l = luma[x];
            const int u = cb[x >> xShift];
            const int v = cr[x >> xShift];
            out[0] = clamp[l + tables.blueFromCb[u]];
            out[1] = clamp[l + ((tables.greenFromCb[u] + tables.greenFromCr[v]) >> 16)];
            out[2] = clamp[l + tables.redFromCr[v]];
            out[3] = alphaRow != nullptr ? alphaRow[x] : 255;
        }
    }
}

}  // namespace velmora
