// How the file layer takes a name before it looks anything up: one file spelled many ways is one name, and
// a name the system could not take whole is refused with one note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempGameFolder.h"
#include "foundation/CFile.h"
#include "foundation/FilePaths.h"
#include "foundation/LimitNotes.h"

namespace velmora {
namespace {

struct SSpelling {
    const char* name;
    const char* normalized;
};

class NormalizedNames : public ::testing::TestWithParam<SSpelling> {};

TEST_P(NormalizedNames, DropEmptyAndDotSegments) {
    std::string out = "left over";
    ASSERT_TRUE(normalizeFileName(GetParam().name, kEncodingUtf8, '/', out));
    EXPECT_EQ(out, GetParam().normalized);
}

INSTANTIATE_TEST_SUITE_P(Table, NormalizedNames,
                         ::testing::Values(SSpelling{"image/pic.png", "image/pic.png"},
                                           SSpelling{"./image/pic.png", "image/pic.png"},
                                           SSpelling{".\\image\\.\\pic.png", "image/pic.png"},
                                           SSpelling{"image//pic.png", "image/pic.png"},
                                           SSpelling{"././././pic.png", "pic.png"},
                                           SSpelling{"/abs/./dir//x", "/abs/dir/x"},
                                           SSpelling{"\\\\abs", "/abs"}, SSpelling{"dir/", "dir/"},
                                           SSpelling{"dir/.", "dir/"}, SSpelling{"a/../b", "a/../b"},
                                           SSpelling{".hidden/..x", ".hidden/..x"}, SSpelling{".", ""},
                                           SSpelling{"./", ""}, SSpelling{"/", "/"}, SSpelling{"", ""}));

TEST(NormalizedNames, ShiftJisTrailBytesAreNoSeparators) {
    // 0x95 0x5C is one double-byte character whose second byte is the code of a backslash.
    std::string out;
    ASSERT_TRUE(normalizeFileName("./\x95\x5C\\.\\a.txt", kEncodingShiftJis, '\\', out));
    EXPECT_EQ(out, "\x95\x5C\\a.txt");
    ASSERT_TRUE(normalizeFileName("./\x95\x5C/a.txt", kEncodingShiftJis, '/', out));
    EXPECT_EQ(out, "\x95\x5C/a.txt");
}

// A name with a NUL byte would be read by the system only up to there, whatever a check of the whole name
// said; a name longer than a path may be is no file. Both are refused before anything is looked up, and a
// lookup refused for them notes why, once however often they come.
TEST(NormalizedNames, NulBytesAndOverlongNamesAreRefusedWithANote) {
    takeLimitNotes();
    std::string out = "kept";
    const std::string withNul = std::string("/outside/secret.txt") + '\0' + "/../../game/x.txt";
    const std::string overlong = repeated("./", 100000) + "pic.png";
    EXPECT_FALSE(normalizeFileName(withNul, kEncodingUtf8, '/', out));
    EXPECT_FALSE(normalizeFileName(overlong, kEncodingUtf8, '/', out));
    EXPECT_FALSE(convertPathToUtf8(withNul, kEncodingUtf8, out));
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(takeLimitNotes().empty()) << "a check of a name says nothing";

    std::string systemPath;
    EXPECT_FALSE(toSystemPath(withNul, kEncodingUtf8, EFileBase::Game, systemPath));
    EXPECT_FALSE(toSystemPath(withNul, kEncodingUtf8, EFileBase::Game, systemPath));
    EXPECT_FALSE(toSystemPath(overlong, kEncodingUtf8, EFileBase::Game, systemPath));
    const std::vector<SLimitNote> notes = takeLimitNotes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_STREQ(notes[0].format, kFileNameHoldsNul);
    EXPECT_EQ(notes[0].value, 20);
    EXPECT_STREQ(notes[1].format, kFileNameTooLong);
    EXPECT_EQ(notes[1].value, static_cast<long long>(kMaxFileNameBytes));
}

using FileNames = TempGameFolderTest;

TEST_F(FileNames, EverySpellingOpensTheFileAndOverlongOnesFailAtOnce) {
    writeFile("image/Pic.png", "picture");
    const std::string dots = repeated("./", 1000);
    CFile reference;
    ASSERT_FALSE(reference.open("image/Pic.png"));
    for (const std::string& name : std::vector<std::string>{"./image/pic.PNG", "image//./Pic.png",
                                                            dots + "IMAGE/pic.png", ".\\image\\\\Pic.png"}) {
        CFile file;
        ASSERT_FALSE(file.open(name.c_str())) << name;
        EXPECT_EQ(file.getIdentity(), reference.getIdentity()) << name;
    }
    takeLimitNotes();
    CFile file;
    EXPECT_TRUE(file.open((dots + dots + dots + "image/Pic.png").c_str()));
    const std::vector<SLimitNote> notes = takeLimitNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_STREQ(notes[0].format, kFileNameTooLong);
}

// The case-insensitive lookup lists a folder once, however the path to it is spelled.
TEST_F(FileNames, AFolderIsListedOnceWhateverThePathToItSays) {
    writeFile("image/pic.png", "picture");
    writeFile("other/x.png", "x");
    clearDirectoryListingCache();
    std::string climbs = "image/";
    for (int i = 0; i < 40; ++i) {
        CFile file;
        const std::string spelled = climbs + "../image/PIC.png";
        ASSERT_FALSE(file.open(spelled.c_str())) << spelled;
        climbs += "../other/../image/";
    }
    // The game folder and image/ (other/ is only passed through).
    EXPECT_EQ(countDirectoryListings(), 2u);
}

}  // namespace
}  // namespace velmora
