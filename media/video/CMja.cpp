#include "media/video/CMja.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/Clock.h"
#include "foundation/CFile.h"
#include "foundation/CRestoreBudget.h"
#include "foundation/LimitNotes.h"
#include "graphics/ISurface.h"
#include "graphics/codec/CJpg.h"

namespace velmora {

namespace {

// False when the file ends before four bytes.
bool readUint32(CFile& file, uint32_t& value) {
    uint8_t bytes[4];
    if (file.read(bytes, 4) != 4) {
        return false;
    }
    value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

// A length field is taken only as far as the file really goes: the buffers are sized from these, and a
// damaged field must not make the movie ask for gigabytes.
uint32_t clampToFile(uint32_t length, long position, long fileSize) {
    long available = position >= 0 && fileSize > position ? fileSize - position : 0;
    available = std::min<long>(available, INT_MAX);
    return static_cast<uint32_t>(std::min<long>(length, available));
}

}  // namespace

CMja::CMja(IClock& clock) : clock(clock), jpeg(std::make_shared<CJpg>()) {}

CMja::CMja() : CMja(getProcessClock()) {}

CMja::~CMja() = default;

bool CMja::open(std::shared_ptr<ISurface> newTarget, std::shared_ptr<CFile> newFile, bool newLoop) {
    target = std::move(newTarget);
    file = std::move(newFile);
    loop = newLoop;
    startTime = 0;
    frameDuration = 0.0f;
    frames.clear();
    // A movie opened again holds only what its new file asks.
    charge.release();
    paintedFrame = SIZE_MAX;
    if (file == nullptr || file->seek(0, 0) != 0) {
        return true;
    }
    uint8_t header[4];
    uint32_t fps = 0;
    if (file->read(header, 4) != 4 || header[0] != 'M' || header[1] != 'J' || header[2] != 'A' ||
        !readUint32(*file, fps) || charge.takeFile()) {
        return true;
    }
    flags = static_cast<int8_t>(header[3]);

    // The index: the length fields are walked, the image data is seeked over.
    const long fileSize = file->getSize();
    uint32_t largestFrame = 0;
    uint32_t largestMask = 0;
    uint32_t length = 0;
    while (readUint32(*file, length)) {
        if (frames.size() >= kMaxFrames) {
            noteLimit(kTooManyFrames, static_cast<long long>(kMaxFrames));
            frames.clear();
            break;
        }
        SFrame frame{};
        long position = file->tell();
        frame.offset = static_cast<uint32_t>(position);
        frame.size = clampToFile(length, position, fileSize);
        if (position < 0 || position > static_cast<long>(UINT32_MAX) || file->seek(frame.size, 1) != 0) {
            break;
        }
        if (hasMasks()) {
            uint32_t maskLength = 0;
            if (!readUint32(*file, maskLength)) {
                break;
            }
            frame.maskSize = clampToFile(maskLength, file->tell(), fileSize);
            if (file->seek(frame.maskSize, 1) != 0) {
                break;
            }
        }
        frames.push_back(frame);
        largestFrame = std::max(largestFrame, frame.size);
        largestMask = std::max(largestMask, frame.maskSize);
        if (frame.size < length) {
            // The record ran past the end of the file: nothing can follow it.
            break;
        }
    }
    // Without a frame there is nothing to paint: the file is no movie.
    if (frames.empty() ||
        CRestoreBudget::charge(CRestoreBudget::Memory, int64_t{largestFrame} + int64_t{largestMask}) ||
        charge.takeBytes(int64_t{largestFrame} + int64_t{largestMask})) {
        frames.clear();
        charge.release();
        return true;
    }
    frameBuffer.assign(largestFrame, 0);
    maskBuffer.assign(largestMask, 0);
    frameDuration = 1000.0f / static_cast<float>(fps);
    decodeFrame(0);
    return false;
}

void CMja::update() {
    if (frameDuration == 0.0f) {
        return;
    }
    const uint32_t now = clock.getMilliseconds();
    if (startTime == 0) {
        // Frame 0, painted by open, stays for the first drawn frame: the clock starts here.
        startTime = now;
        return;
    }
    // The unsigned difference survives the timer's wrap-around; fps 0 gives an endless frame 0.
    const double due = std::floor(static_cast<double>(static_cast<float>(now - startTime) / frameDuration));
    const size_t last = frames.size() - 1;
    if (due < static_cast<double>(last)) {
        decodeFrame(static_cast<size_t>(due));
        return;
    }
    decodeFrame(last);
    if (loop) {
        // The next update shows frame 0 again.
        startTime = now;
        return;
    }
    frameDuration = 0.0f;
    // The last frame stays in the target; the movie holds nothing more.
    std::vector<uint8_t>().swap(frameBuffer);
    std::vector<uint8_t>().swap(maskBuffer);
    charge.release();
    if (onFinish) {
        // Last: the callback may replace it, or drop the layer that holds this movie.
        std::function<void()> callback = onFinish;
        callback();
    }
}

void CMja::decodeFrame(size_t index) {
    if (index >= frames.size() || file == nullptr || index == paintedFrame) {
        return;
    }
    paintedFrame = index;
    const SFrame& frame = frames[index];
    if (file->seek(static_cast<long>(frame.offset), 0) != 0) {
        return;
    }
    // A short read (the file changed under us) leaves stale bytes, which the decoder rejects or shows.
    file->read(frameBuffer.data(), frame.size);
    const uint8_t* mask = nullptr;
    int maskSize = 0;
    if (hasMasks()) {
        file->seek(4, 1);
        if (frame.maskSize != 0) {
            file->read(maskBuffer.data(), frame.maskSize);
            mask = maskBuffer.data();
            maskSize = static_cast<int>(frame.maskSize);
        }
    }
    // A damaged frame is no reason to stop: the timing goes on and the next frame may be fine.
    jpeg->decodeMemory(target, frameBuffer.data(), static_cast<int>(frame.size), mask, maskSize);
}

}  // namespace velmora
