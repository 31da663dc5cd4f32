#pragma once

namespace velmora {

// Blocks of at least this many bytes (pictures, their textures, movie frames) come from mappings of their
// own, so that the memory of a picture that is no longer shown goes back to the system when it is freed.
constexpr int kOwnMappingBytes = 512 * 1024;

// Sets that rule for the whole process; called once at start-up. The allocator would otherwise raise its
// threshold to the largest block freed so far, and after the first picture was freed every later one would
// land in the heap, whose freed middle the process keeps. True on failure (an allocator without the
// setting, such as a sanitizer's).
bool returnLargeBlocksToSystem();

}  // namespace velmora
