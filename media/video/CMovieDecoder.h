#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/video/IMovieDecoder.h"

namespace velmora {

class CFile;

// The full-window movie's decoding. The codecs live in a module of their own, loaded after start-up (by
// a worker once the first frame is shown, or else by the first movie) and kept for the rest of the
// process, so start-up does not pay for mapping them. The decoding
// runs on a thread of the module: the best video and audio streams become 32-bit BGRA pictures and 16-bit
// stereo samples at the output rate; the main thread takes the pictures by the movie's time while the sound
// output reads the sound.
class CMovieDecoder {
public:
    static constexpr int kSampleRate = IMovieDecoder::kSampleRate;

    // Loads the decoding module now if it is not loaded yet, and waits for it: a worker calls it ahead of
    // the first movie so that the movie starts at once. Any thread; later calls return at once.
    static void loadModule();
    // The module is loaded and usable.
    static bool isModuleLoaded();

    CMovieDecoder();
    ~CMovieDecoder();
    CMovieDecoder(const CMovieDecoder&) = delete;
    CMovieDecoder& operator=(const CMovieDecoder&) = delete;

    // Opens the container and the decoders and starts the thread. True on failure: the decoding module
    // cannot be loaded (its reason goes to standard error once), not a container it reads, or neither a
    // video nor an audio stream it can decode.
    bool open(std::shared_ptr<CFile> file);
    // Stops and joins the thread and frees everything; safe when not open.
    void close();

    bool hasVideo() const { return impl != nullptr && impl->hasVideo(); }
    bool hasAudio() const { return impl != nullptr && impl->hasAudio(); }
    int getWidth() const { return impl != nullptr ? impl->getWidth() : 0; }
    int getHeight() const { return impl != nullptr ? impl->getHeight() : 0; }

    // Waits until the decoder has what the movie needs at time ms (a picture later than that
    // time, and sound up to sample frame audioEnd), can go no further, or has reached the end; or until a
    // request to end comes.
    void waitFor(int64_t ms, int64_t audioEnd);
    // Drops the pictures due by time ms but the last; swaps that one's pixels into out. False when no picture
    // was due.
    bool takeFrame(int64_t ms, std::vector<uint8_t>& out);
    // The next frames sample frames (stereo pairs) of the sound, silence where there is none; the sound
    // position moves on by that many whether there was sound or not. Any thread (the sound output's).
    void readAudio(int16_t* out, uint32_t frames);
    // The end of the file was reached, every picture was taken, and time ms is past the last picture and
    // the last sound.
    bool isFinished(int64_t ms);

private:
    std::shared_ptr<CFile> file;
    std::unique_ptr<IMovieDecoder> impl;
};

}  // namespace velmora
