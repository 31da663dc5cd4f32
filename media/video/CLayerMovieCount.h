#pragma once

namespace velmora {

// The layer movies open at once. A Theora movie decodes on a thread of its own (its alpha movie on one
// more) and holds its decoder's frames; an MJA movie holds a buffer as large as its largest frame and
// decodes on the frame. A game shows a few at a time, but a script or a slot that starts movie after movie
// (a restore replays every layer's movie) would make thousands of threads. A movie takes a place as it
// opens and gives it back when it closes; past the limit it does not open, and says why.
class CLayerMovieCount {
public:
    static constexpr int kMaxLayerMovies = 32;
    // Noted (with kMaxLayerMovies) when a movie is refused for the limit.
    static constexpr const char* kTooManyLayerMovies = "再生中の動画が多すぎます（%lld 本まで）。";

    CLayerMovieCount() = default;
    ~CLayerMovieCount() { release(); }
    CLayerMovieCount(const CLayerMovieCount&) = delete;
    CLayerMovieCount& operator=(const CLayerMovieCount&) = delete;

    // Takes a place for this movie (nothing when it holds one already); true, with the limit noted, when
    // every place is taken.
    bool take();
    // Gives the place back; nothing when none is held.
    void release();

    // The places taken now.
    static int countTaken();

private:
    bool held = false;
};

}  // namespace velmora
