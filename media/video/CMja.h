#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/IVideoLayer.h"
#include "media/video/CLayerMovieCharge.h"

namespace velmora {

class CJpg;
class IClock;

// MJA movies: a sequence of JPEG frames, each optionally followed by a grayscale JPEG mask that becomes the
// frame's alpha. Decoded on the main thread, one frame per update; no sound. A restore pays for the frame
// buffers out of its budget, and the frame buffers and the open file count against the movies' bounds
// (CLayerMovieCharge).
//
// The file: "MJA", a flags byte (bit 0: every frame has a mask), frames per second (uint32), then records
// up to the end of the file: the frame's byte length (uint32) and its JPEG bytes, and with masks the mask's
// byte length and its JPEG bytes. Integers are little-endian; there is no frame count or index.
class CMja : public IVideoLayer {
public:
    // The clock the movie's frames are timed by (the process clock unless a test gives one).
    explicit CMja(IClock& clock);
    CMja();
    ~CMja() override;
    CMja(const CMja&) = delete;
    CMja& operator=(const CMja&) = delete;

    // No movie holds more frames than this (two hours at 30 frames a second): the index is walked record by
    // record when the movie opens, and a file of millions of empty records would hold the frame for
    // seconds. A file with more does not open.
    static constexpr size_t kMaxFrames = size_t{1} << 18;
    // Noted (with kMaxFrames) when a movie is refused for them.
    static constexpr const char* kTooManyFrames = "MJA 動画のフレームが多すぎます（%lld 枚まで）。";

    bool open(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file, bool loop) override;
    void update() override;
    bool isPlaying() const override { return frameDuration != 0.0f; }
    // Frames are never skipped: each update decodes the frame that is due.
    void setDelayMargin(int) override {}
    void setOnFinish(std::function<void()> callback) override { onFinish = std::move(callback); }

    size_t getFrameCount() const { return frames.size(); }

private:
    struct SFrame {
        uint32_t offset;
        uint32_t size;
        uint32_t maskSize;
    };

    bool hasMasks() const { return (flags & 1) != 0; }
    // Paints one indexed frame (and its mask) into the target, unless it is the one painted last (updates
    // come faster than frames); damaged frames leave what the decoder left.
    void decodeFrame(size_t index);

    IClock& clock;
    std::shared_ptr<CJpg> jpeg;
    std::shared_ptr<ISurface> target;
    std::shared_ptr<CFile> file;
    int flags = 0;
    std::vector<SFrame> frames;
    // The frame in the target; none after open.
    size_t paintedFrame = SIZE_MAX;
    bool loop = false;
    std::function<void()> onFinish;
    // 0: the clock has not started (the first update starts it).
    uint32_t startTime = 0;
    // 1000 / fps; 0 once the movie has finished.
    float frameDuration = 0.0f;
    // As large as the largest frame and mask; allocated once per movie.
    std::vector<uint8_t> frameBuffer;
    std::vector<uint8_t> maskBuffer;
    // The file and frame buffers the movie holds, until it has finished.
    CLayerMovieCharge charge;
};

}  // namespace velmora
