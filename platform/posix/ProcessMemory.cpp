#include "platform/ProcessMemory.h"

#include <malloc.h>

namespace velmora {

bool returnLargeBlocksToSystem() {
    // Setting the threshold also ends its adjustment (and that of the trim threshold) to freed blocks.
    return mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes) != 1;
}

}  // namespace velmora
