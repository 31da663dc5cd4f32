#include "foundation/LimitNotes.h"

#include <algorithm>
#include <utility>

namespace velmora {

namespace {

// Per thread: a reader on the image loader's thread never hands its note to a tag of the main thread.
thread_local std::vector<SLimitNote> t_notes;

}  // namespace

void noteLimit(const char* format, long long value) {
    // One entry per message: the list never grows past the number of limits.
    const bool waiting = std::any_of(t_notes.begin(), t_notes.end(),
                                     [format](const SLimitNote& note) { return note.format == format; });
    if (!waiting) {
        t_notes.push_back({format, value});
    }
}

std::vector<SLimitNote> takeLimitNotes() {
    return std::exchange(t_notes, {});
}

}  // namespace velmora
