#pragma once

#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/TPoint.h"
#include "media/IVideoLayer.h"
#include "media/video/CLayerMovieCharge.h"
#include "media/video/CMovieDecodePool.h"

namespace velmora {

class IClock;

// Ogg Theora layer movies. Each movie decodes on the movie threads (CMovieDecodePool) and never runs ahead of
// the frame count the display asked for; the main thread waits in update for the frame it wants, converts it to 32-bit BGRA
// with fixed-point tables, and asks for the next one when the clock says it is due. A second Theora file
// beside the movie, named with "_m" before the extension, is its alpha movie: decoded in step, its luma
// becomes the alpha channel. When the display falls behind by more than the delay margin, the thread skips
// to the next key frame. No sound. The decoder's frames and read buffer are charged to the movies' bound
// (CLayerMovieCharge) and, in a restore, to its budget.
//
// Threads: the movie's decode steps alone touch the Ogg states, the decoder and the file once the movie is
// open; the pool runs them one at a time. The main thread reads the decoder's picture only while the decoded
// count has reached the target count, when no step decodes. ended, newPicture, decodedCount and targetCount
// live under the movie's lock, and every change to them is signalled to all waiters.
class CTheora : public IVideoLayer, private CMovieDecodeJob {
public:
    // The clock the movie's frames are timed by (the process clock unless a test gives one).
    explicit CTheora(IClock& clock);
    CTheora();
    ~CTheora() override;
    CTheora(const CTheora&) = delete;
    CTheora& operator=(const CTheora&) = delete;

    bool open(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file, bool loop) override;
    void update() override;
    bool isPlaying() const override;
    // Negative switches skipping off (the default).
    void setDelayMargin(int milliseconds) override { delayMargin = milliseconds; }
    void setOnFinish(std::function<void()> callback) override { onFinish = std::move(callback); }
    // Stops the decoding (waiting for a step under way), frees the decoder and the Ogg states and drops the
    // alpha movie. Nothing when already closed.
    virtual void close();

    bool isOpen() const { return decoder != nullptr; }
    bool hasAlphaMovie() const { return alphaMovie != nullptr; }
    float getFrameDuration() const { return frameDuration; }
    int getFrameRateCeiling() const { return frameRateCeiling; }
    TPoint<int> getPictureOffset() const { return pictureOffset; }
    // The counts as the lock sees them now.
    int64_t getDecodedCount() const;
    int64_t getTargetCount() const;

private:
    // Starts the file over and reads the three header packets; sizes the target. True on failure.
    bool readHeaders();
    // Reads the next block of the file into the sync state; 0 at the end of the file.
    unsigned readBlock(unsigned size);
    // Starts the decode steps; true when no movie thread can be had.
    bool startDecoding();
    bool decodeStep() override;
    // Converts the decoder's current picture (with the alpha movie's luma) into the target.
    void convert();
    void freeStates();

    IClock& clock;
    std::shared_ptr<ISurface> target;
    std::shared_ptr<CFile> file;
    bool loop = false;
    int delayMargin = -1;
    std::function<void()> onFinish;
    ogg_sync_state sync{};
    ogg_stream_state stream{};
    bool syncReady = false;
    bool streamReady = false;
    th_info info{};
    TPoint<int> pictureOffset;
    float frameDuration = 0.0f;
    int frameRateCeiling = 0;
    th_dec_ctx* decoder = nullptr;
    // The bytes the decode steps read at a time: 64 KiB, or a smaller file's size.
    unsigned dataBlock = 0;
    // Between startDecoding and close.
    bool decoding = false;
    // The decode steps' own: skipping inter frames to the next key frame, and whether this pass over a
    // looping file has counted a frame (a whole pass without one ends it).
    bool skipping = false;
    bool countedThisPass = false;
    uint32_t startTime = 0;

    mutable std::mutex mutex;
    std::condition_variable signal;
    bool ended = false;
    bool newPicture = false;
    // 64 bits: a looping movie counts on for as long as it plays.
    int64_t decodedCount = -1;
    int64_t targetCount = 0;

    std::shared_ptr<CTheora> alphaMovie;
    // The file and memory the movie holds, from open to close (an alpha movie holds its own).
    CLayerMovieCharge charge;
};

}  // namespace velmora
