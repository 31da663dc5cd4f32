#pragma once

#include <vector>

namespace velmora {

// A limit met deep inside a reader (the chunks of an image, the frames of a movie, the steps through a
// font's tables), where no log is at hand: the reader notes it, and the engine logs the note at the
// position that asked for the file (the tag, or the Lua call), or with the frame when nothing took it
// before. Notes wait per thread until they are taken, each message once however often it was noted, so
// a loop that meets one limit again and again is reported once.
struct SLimitNote {
    // UTF-8, with one "%lld" for the value.
    const char* format;
    long long value;
};

void noteLimit(const char* format, long long value);
// This thread's notes, in the order first noted; none wait afterwards.
std::vector<SLimitNote> takeLimitNotes();

}  // namespace velmora
