/*
 * Checks how CFileName splits a path into directory, file name and extension under the global text
 * encoding, and how normalize resolves dot and dot-dot segments.
 */
#include <gtest/gtest.h>

#include "foundation/CFileName.h"
#include "foundation/TextEncoding.h"

namespace velmora {
namespace {

class CFileNameTest : public ::testing::Test {
protected:
    // Tests set the process-wide encoding, so it is restored for whatever runs next.
    void TearDown() override { g_textEncoding = kEncodingShiftJis; }
};

struct SNameCase {
    const char* path;
    const char* directory;
    const char* name;
    const char* extension;
    const char* withoutExtension;
};

TEST_F(CFileNameTest, SplitsDirectoryNameAndExtension) {
    g_textEncoding = kEncodingUtf8;
    // The directory keeps its trailing separator and either slash counts. The extension follows
    // the last dot of the file name only, and a name made of a dot and letters is entirely
    // extension.
    const SNameCase cases[] = {
        {"data\\bg\\title.png", "data\\bg\\", "title.png", "png", "data\\bg\\title"},
        {"readme", "", "readme", "", "readme"},
        {"a.tar.gz", "", "a.tar.gz", "gz", "a.tar"},
        {"dir.d/file", "dir.d/", "file", "", "dir.d/file"},
        {".rc", "", ".rc", "rc", ""},
        {"x/", "x/", "", "", "x/"},
    };
    for (const SNameCase& c : cases) {
        CFileName name(c.path);
        EXPECT_EQ(name.getDirectory(), c.directory) << c.path;
        EXPECT_EQ(name.getFileName(), c.name) << c.path;
        EXPECT_EQ(name.getExtension(), c.extension) << c.path;
        EXPECT_EQ(name.getPathWithoutExtension(), c.withoutExtension) << c.path;
    }
}

TEST_F(CFileNameTest, TrailByteOfADoubleByteCharacterIsNoSeparator) {
    g_textEncoding = kEncodingShiftJis;
    // Under Shift_JIS, 0x95 leads a two-byte character, so the 0x5C after it (the backslash code)
    // belongs to that character, and only the later backslash splits.
    CFileName name("\x95\x5C\\a.txt");
    EXPECT_EQ(name.getFileName(), "a.txt");
    EXPECT_EQ(name.getDirectory(), "\x95\x5C\\");
    CFileName whole("\x95\x5C.txt");
    EXPECT_EQ(whole.getFileName(), "\x95\x5C.txt");
    EXPECT_EQ(whole.getExtension(), "txt");
}

TEST_F(CFileNameTest, NormalizeDropsDotsAndParents) {
    CFileName name("");
    EXPECT_EQ(name.normalize("/a/./b/../c"), "/a/c");
    // An empty segment from a doubled slash, and a trailing slash, are both kept.
    EXPECT_EQ(name.normalize("/a//b/"), "/a//b/");
    // A dot-dot above the root also removes the leading slash, leaving the relative x.
    EXPECT_EQ(name.normalize("/../x"), "x");
    // A trailing dot-dot removes b but keeps the separator before it.
    EXPECT_EQ(name.normalize("a/b/.."), "a/");
}

}  // namespace
}  // namespace velmora
