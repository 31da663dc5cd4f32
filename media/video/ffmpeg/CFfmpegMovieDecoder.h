#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/video/IMovieDecoder.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace velmora {

// The full-window movie's decoding, through FFmpeg, in the module loaded on the first movie: the container
// is read from one of our files through a custom I/O context (FFmpeg never opens a path or URL itself), the
// best video and audio streams are decoded on a thread of this object into 32-bit BGRA pictures and 16-bit
// stereo samples at the output rate, and the main thread takes the pictures by the movie's time while the
// sound output reads the sound. The thread keeps a few pictures and about a second of sound ahead of what was
// taken; where the container stores pictures long before their sound, it reads on and keeps their packets
// (compressed) until the sound is there, so the sound never starts late and the decoded pictures stay few.
class CFfmpegMovieDecoder final : public IMovieDecoder {
public:
    struct SFrame {
        // Rows of width x 4 bytes, top down.
        std::vector<uint8_t> pixels;
        // Milliseconds from the start of the movie.
        int64_t time = 0;
    };

    CFfmpegMovieDecoder();
    ~CFfmpegMovieDecoder() override;
    CFfmpegMovieDecoder(const CFfmpegMovieDecoder&) = delete;
    CFfmpegMovieDecoder& operator=(const CFfmpegMovieDecoder&) = delete;

    // Opens the container and the decoders and starts the thread. True on failure: not a container FFmpeg
    // reads, or neither a video nor an audio stream it can decode.
    bool open(const SMovieInput& input) override;
    // Stops and joins the thread and frees everything; safe when not open.
    void close() override;

    bool hasVideo() const override { return video.context != nullptr; }
    bool hasAudio() const override { return audio.context != nullptr; }
    int getWidth() const override { return width; }
    int getHeight() const override { return height; }

    // Waits until the decoder has what the movie needs at time ms (a picture later than that
    // time, and sound up to sample frame audioEnd), can go no further, or has reached the end; or until a
    // request to end comes.
    void waitFor(int64_t ms, int64_t audioEnd) override;
    // Drops the pictures due by time ms but the last; swaps that one's pixels into out. False when no picture
    // was due.
    bool takeFrame(int64_t ms, std::vector<uint8_t>& out) override;
    // The next frames sample frames (stereo pairs) of the sound, silence where there is none; the sound
    // position moves on by that many whether there was sound or not. Any thread (the sound output's).
    void readAudio(int16_t* out, uint32_t frames) override;
    // The end of the file was reached, every picture was taken, and time ms is past the last picture and
    // the last sound.
    bool isFinished(int64_t ms) override;

private:
    struct SFfmpeg;
    struct SStreamRef {
        AVCodecContext* context = nullptr;
        int index = -1;
    };

    void run();
    // With the mutex held: a picture can be decoded, and more of the container is wanted.
    bool canDecodePicture() const;
    bool wantsInput() const;
    // The thread has something to do: a picture to decode, input to read, or the end to reach.
    bool hasWork() const;
    // Reads the next packet of the container; false at its end.
    bool readInput();
    // Sends the packet (null: the end) and takes every frame the decoder gives back.
    void decode(SStreamRef& stream, const AVPacket* packet);
    void addPicture(AVFrame* frame);
    void addSound(AVFrame* frame);
    // Milliseconds from the movie's start of a time stamp of the stream.
    int64_t toMilliseconds(int index, int64_t timestamp) const;

    SMovieInput input;
    std::unique_ptr<SFfmpeg> ffmpeg;
    SStreamRef video;
    SStreamRef audio;
    int width = 0;
    int height = 0;
    std::thread thread;

    // Guarded by mutex: everything the two threads share.
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    bool blocked = false;
    bool ended = false;
    // The container has been read to its end; the video decoder has given out its last pictures.
    bool inputEnded = false;
    bool videoFlushed = false;
    // Video packets read ahead of their decoding, and their bytes.
    std::deque<AVPacket*> videoPackets;
    size_t videoPacketBytes = 0;
    std::vector<SFrame> pictures;
    std::vector<SFrame> spare;
    // The latest movie time the main thread asked for: pictures due by then but the last are dropped as
    // they come, so a late display catches up without holding them.
    int64_t wantedTime = -1;
    // Stereo samples; the first stands at sample frame soundStart of the movie.
    std::vector<int16_t> sound;
    int64_t soundStart = 0;
    bool soundPlaced = false;
    // The next sample frame readAudio gives.
    int64_t soundPosition = 0;
    int64_t videoEnd = 0;
};

}  // namespace velmora
