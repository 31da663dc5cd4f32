// Writes an Ogg movie for the acceptance tests: make_ogg_movie PATH WIDTH HEIGHT SECONDS SOUND_BEHIND.
// The sound is the sweep of tests/media/OggMovieWriter.h (200 to 2000 Hz, peak 0.5, both channels).
#include <cstdio>
#include <cstdlib>

#include "tests/media/OggMovieWriter.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s PATH WIDTH HEIGHT SECONDS SOUND_BEHIND\n", argv[0]);
        return 2;
    }
    velmora::testing::SOggMovie movie;
    movie.width = std::atoi(argv[2]);
    movie.height = std::atoi(argv[3]);
    movie.seconds = std::atof(argv[4]);
    movie.soundBehind = std::atof(argv[5]);
    return velmora::testing::writeOggMovie(argv[1], movie) ? 1 : 0;
}
