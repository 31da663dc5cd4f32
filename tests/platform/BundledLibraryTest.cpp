/*
 * Tests the bundled-library loader: an empty name, a name with any folder part, or one no module
 * carries gives null with a non-empty reason, while libm.so.6 opens through the loader's search
 * path and lookups find only exports it has.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/BundledLibrary.h"

namespace velmora {
namespace {

TEST(BundledLibrary, ANameThatIsNotAPlainFileNameOrIsMissingFailsWithAReason) {
    for (const char* name : {"", "/lib/x86_64-linux-gnu/libm.so.6", "../libm.so.6", "sub/libm.so.6",
                             "libvelmora_no_such_module.so"}) {
        std::string error;
        EXPECT_EQ(openBundledLibrary(name, error), nullptr) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
}

TEST(BundledLibrary, ALibraryAlongTheLoadersPathIsFoundAndGivesItsExports) {
    std::string error;
    void* library = openBundledLibrary("libm.so.6", error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_NE(findBundledSymbol(library, "cos"), nullptr);
    EXPECT_EQ(findBundledSymbol(library, "velmora_no_such_export"), nullptr);
    // A null handle is refused on its own and gives null too.
    EXPECT_EQ(findBundledSymbol(nullptr, "cos"), nullptr);
}

}  // namespace
}  // namespace velmora
