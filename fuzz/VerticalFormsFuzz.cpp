// Feeds arbitrary bytes to the vertical-forms reader as a font's substitution table: the feature list, the
// lookup list, their subtables and coverage tables. The reader must never crash, read past the table or
// walk for longer than its budget of steps, however often the table names the same parts.
#include <cstdint>
#include <cstdlib>

#include "text/VerticalGlyphs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t steps = 0;
    velmora::readVerticalSubstitutions(data, size, &steps);
    if (steps > velmora::kMaxVerticalFormSteps) {
        std::abort();
    }
    return 0;
}
