#pragma once

#include <cstdint>
#include <vector>

namespace velmora {

// The movie's file as the decoder module reads it: plain calls over the engine's file, so the module needs
// nothing of the engine's libraries.
struct SMovieInput {
    void* opaque = nullptr;
    // Bytes read into buffer; 0 at the end or on failure.
    unsigned (*read)(void* opaque, uint8_t* buffer, unsigned size) = nullptr;
    // origin 0 from the start, 1 from the position, 2 from the end. The new position, -1 on failure.
    int64_t (*seek)(void* opaque, int64_t offset, int origin) = nullptr;
    // The file's size, -1 when unknown.
    int64_t (*size)(void* opaque) = nullptr;
    // Whether the caller's wait (the opening, a wait for a picture) should stop where it is: the game is asked
    // to end. May be null.
    bool (*stopWanted)() = nullptr;
};

// The full-window movie's decoding, as the module that holds the codecs gives it (see CMovieDecoder for
// what each call does). The module is loaded after start-up, so the engine starts without the codecs.
class IMovieDecoder {
public:
    static constexpr int kSampleRate = 44100;

    virtual ~IMovieDecoder() = default;

    // True on failure. The input stays valid until close.
    virtual bool open(const SMovieInput& input) = 0;
    virtual void close() = 0;
    virtual bool hasVideo() const = 0;
    virtual bool hasAudio() const = 0;
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
    virtual void waitFor(int64_t ms, int64_t audioEnd) = 0;
    virtual bool takeFrame(int64_t ms, std::vector<uint8_t>& out) = 0;
    virtual void readAudio(int16_t* out, uint32_t frames) = 0;
    virtual bool isFinished(int64_t ms) = 0;
};

// The module's file name and its one export, which makes a decoder for a caller built against the same
// version of this interface (null for any other).
inline constexpr const char kMovieModuleName[] = "libvelmora_movie.so";
inline constexpr const char kMovieModuleFactory[] = "velmora_create_movie_decoder";
inline constexpr int kMovieModuleVersion = 2;
using FCreateMovieDecoder = IMovieDecoder* (*)(int version);

}  // namespace velmora
