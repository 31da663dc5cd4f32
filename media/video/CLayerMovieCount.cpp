/*
 * Counts the layer movies open in one atomic counter kept at or below kMaxLayerMovies by a
 * compare-exchange loop; the held flag makes a repeated take count once and a release without a
 * take do nothing.
 */
#include "media/video/CLayerMovieCount.h"

#include <atomic>

#include "foundation/LimitNotes.h"

namespace velmora {

namespace {

std::atomic<int> g_taken{0};

}  // namespace

bool CLayerMovieCount::take() {
    if (held) {
        return false;
    }
    int taken = g_taken.load();
    do {
        if (taken >= kMaxLayerMovies) {
            noteLimit(kTooManyLayerMovies, kMaxLayerMovies);
            return true;
        }
    } while (!g_taken.compare_exchange_weak(taken, taken + 1));
    held = true;
    return false;
}

void CLayerMovieCount::release() {
    if (held) {
        held = false;
        g_taken.fetch_sub(1);
    }
}

int CLayerMovieCount::countTaken() {
    return g_taken.load();
}

}  // namespace velmora
