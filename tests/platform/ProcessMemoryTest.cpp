#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "platform/ProcessMemory.h"

namespace velmora {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

size_t mappedBlockBytes() {
    return mallinfo2().hblkhd;
}

// Written through and seen from outside, so that the compiler cannot leave an allocation out as unused.
void* volatile lastBlock = nullptr;

void* touched(size_t bytes) {
    auto* block = static_cast<unsigned char*>(std::malloc(bytes));
    if (block != nullptr) {
        std::memset(block, 1, bytes);
    }
    lastBlock = block;
    return lastBlock;
}

TEST(ProcessMemoryTest, APictureAllocatedAfterALargerOneWasFreedStillGoesBackToTheSystem) {
    if (kOwnAllocator) {
        GTEST_SKIP() << "the sanitizer's allocator has rules of its own";
    }
    ASSERT_FALSE(returnLargeBlocksToSystem());
    // The free of a large block is what used to move the threshold above the size of a picture.
    std::free(touched(size_t{16} << 20));
    const size_t before = mappedBlockBytes();
    const size_t pictureBytes = size_t{1280} * 720 * 4;
    void* picture = touched(pictureBytes);
    ASSERT_NE(picture, nullptr);
    EXPECT_GE(mappedBlockBytes(), before + pictureBytes);
    std::free(picture);
    EXPECT_EQ(mappedBlockBytes(), before);
}

TEST(ProcessMemoryTest, SmallBlocksStayInTheHeap) {
    if (kOwnAllocator) {
        GTEST_SKIP() << "the sanitizer's allocator has rules of its own";
    }
    ASSERT_FALSE(returnLargeBlocksToSystem());
    const size_t before = mappedBlockBytes();
    void* small = touched(kOwnMappingBytes / 4);
    EXPECT_EQ(mappedBlockBytes(), before);
    std::free(small);
}

}  // namespace
}  // namespace velmora
