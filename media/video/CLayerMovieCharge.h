#pragma once

#include <cstdint>

namespace velmora {

// What the layer movies open at once cost besides the surfaces they paint (which the surfaces' own bound
// counts): the memory their decoding holds (a Theora decoder's frames and read buffer, an MJA movie's frame
// buffers) and the files they read from, each held open while the movie plays. Their decoding runs on the
// few threads of CMovieDecodePool however many play, so a gallery of movies costs no thread of its own; a
// script or a slot that starts movie after movie (a restore replays every layer's movie) is bounded by
// these two. A movie takes its share as it opens and gives it back when it closes; past a bound it does
// not open, and says why.
class CLayerMovieCharge {
public:
    // Some nine full-HD movies (13 MB of decoder each), or a hundred and fifty thumbnails of 320 x 180
    // (0.8 MB each); a decoder holds some 0.3 MB however small its frames.
    static constexpr int64_t kMaxLayerMovieBytes = int64_t{128} << 20;
    // Files held open: a desktop's process may hold 1,024, and the sounds (512 at most), saves and fonts
    // need theirs. A gallery of 64 movies with their alpha movies holds 128.
    static constexpr int kMaxLayerMovieFiles = 128;
    // Noted (with kMaxLayerMovieBytes in MiB, or kMaxLayerMovieFiles) when a movie is refused for a bound.
    static constexpr const char* kTooMuchMovieMemory = "動画のメモリーが多すぎます（%lld MiB まで）。";
    static constexpr const char* kTooManyMovieFiles = "開いている動画ファイルが多すぎます（%lld 個まで）。";

    CLayerMovieCharge() = default;
    ~CLayerMovieCharge() { release(); }
    CLayerMovieCharge(const CLayerMovieCharge&) = delete;
    CLayerMovieCharge& operator=(const CLayerMovieCharge&) = delete;

    // Adds a file held open and bytes of memory to what this movie holds; true, with the bound noted and
    // nothing added, when the movies would pass a bound.
    bool takeFile();
    bool takeBytes(int64_t bytes);
    // Gives back all the movie holds.
    void release();

    // What the movies hold now.
    static int64_t getBytesTaken();
    static int getFilesTaken();
    // Tests: another byte bound in place of kMaxLayerMovieBytes (0: that one again).
    static void setByteLimit(int64_t bytes);

private:
    int64_t bytesHeld = 0;
    int filesHeld = 0;
};

}  // namespace velmora
