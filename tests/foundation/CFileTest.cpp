#include <gtest/gtest.h>

#include <filesystem>

#include "TempGameFolder.h"
#include "foundation/CFile.h"
#include "foundation/CVelmoraPackFile.h"
#include "tests/support/NonRegularFiles.h"

namespace velmora {
namespace {

using CFileTest = TempGameFolderTest;

std::string readAll(CFile& file) {
    std::string out;
    char buffer[7];
    while (unsigned n = file.read(buffer, sizeof(buffer))) {
        out.append(buffer, n);
    }
    return out;
}

TEST_F(CFileTest, OpensRelativeToTheGameFolderWithEitherSeparator) {
    writeFile("data/bg/title.txt", "title");
    CFile file;
    ASSERT_FALSE(file.open("data\\bg\\title.txt"));
    EXPECT_EQ(file.getPath(), "data\\bg\\title.txt");
    EXPECT_EQ(file.getPhysicalPath(), "data\\bg\\title.txt");
    EXPECT_EQ(readAll(file), "title");
    EXPECT_EQ(file.getSize(), 5);
    EXPECT_EQ(file.tell(), 5);
}

TEST_F(CFileTest, SaveBaseOpensFromTheSaveFolder) {
    writeFile("save/slot.dat", "saved");
    writeFile("slot.dat", "game");
    CFile file;
    file.setBase(EFileBase::Save);
    ASSERT_FALSE(file.open("slot.dat"));
    EXPECT_EQ(readAll(file), "saved");
}

// The name an open file has in its base folder is the one the game reaches it by: through a climb, a link, a
// case the system lacks or an absolute name, the same relative name; a file outside the base has none, and
// neither has no file at all.
TEST_F(CFileTest, TheNameInTheBaseIsTheFileTheSystemOpened) {
    writeFile("x.iet", "root");
    writeFile("a/x.iet", "inner");
    writeFile("a/inner/keep.txt", "");
    writeFile("sub/keep.txt", "");
    std::filesystem::create_directory_symlink("a/inner", folder / "link");
    const std::filesystem::path outside = testing::makeTestFolder("velmora_outside");
    testing::writeFileBelow(outside, "y.iet", "outside");
    const struct {
        std::string name;
        const char* inBase;
    } cases[] = {
        {"x.iet", "x.iet"},
        {"sub/../x.iet", "x.iet"},
        {"sub/../../" + folder.filename().string() + "/x.iet", "x.iet"},
        {"link/../x.iet", "a/x.iet"},
        {"LINK/../X.iet", "a/x.iet"},
        {folder.string() + "/a/x.iet", "a/x.iet"},
        {(outside / "y.iet").string(), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFile file;
        ASSERT_FALSE(file.open(c.name.c_str()));
        std::string name;
        EXPECT_EQ(file.getNameInBase(name), c.inBase != nullptr);
        EXPECT_EQ(name, c.inBase != nullptr ? c.inBase : "");
    }
    CFile closed;
    std::string none;
    EXPECT_FALSE(closed.getNameInBase(none));
    std::filesystem::remove_all(outside);
}

TEST_F(CFileTest, FailuresAndClosedFile) {
    writeFile("dir/inner.txt", "x");
    CFile file;
    EXPECT_TRUE(file.open(""));
    EXPECT_TRUE(file.open("missing.txt"));
    EXPECT_TRUE(file.open("dir"));  // a directory is no file
    EXPECT_FALSE(file.isOpen());
    char c;
    EXPECT_EQ(file.read(&c, 1), 0u);
    EXPECT_EQ(file.seek(0, 0), -1);
    EXPECT_EQ(file.tell(), -1);
    EXPECT_EQ(file.getSize(), -1);
    EXPECT_EQ(file.close(), -1);
}

TEST_F(CFileTest, OpeningAnotherFileClosesTheFirst) {
    writeFile("a.txt", "aaa");
    writeFile("b.txt", "bb");
    CFile file;
    ASSERT_FALSE(file.open("a.txt"));
    ASSERT_FALSE(file.open("b.txt"));
    EXPECT_EQ(file.getPath(), "b.txt");
    EXPECT_EQ(readAll(file), "bb");
    EXPECT_EQ(file.close(), 0);
    EXPECT_EQ(file.getPath(), "");
}

TEST_F(CFileTest, NamesDifferingOnlyInCaseAreFound) {
    writeFile("Data/BG/Title.PNG", "png");
    CFile file;
    ASSERT_FALSE(file.open("data/bg/title.png"));
    EXPECT_EQ(readAll(file), "png");
    // A file that appears later is seen although the folder's listing was remembered.
    EXPECT_TRUE(file.open("data/bg/new.png"));
    writeFile("Data/BG/NEW.png", "new");
    ASSERT_FALSE(file.open("data/bg/new.png"));
    EXPECT_EQ(readAll(file), "new");
}

TEST_F(CFileTest, ShiftJisNamesAreConvertedAndTheirTrailBytesAreNoSeparators) {
    // 0x95 0x5C is one double-byte character (U+8868) whose second byte is the code of a backslash.
    writeFile("\xE8\xA1\xA8/a.txt", "sjis");
    CFile file;
    file.setEncoding(kEncodingShiftJis);
    ASSERT_FALSE(file.open("\x95\x5C\\a.txt"));
    EXPECT_EQ(readAll(file), "sjis");
}

TEST_F(CFileTest, CloneWithStateReadsOnIndependently) {
    writeFile("a.txt", "0123456789");
    CFile file;
    ASSERT_FALSE(file.open("a.txt"));
    ASSERT_EQ(file.seek(4, 0), 0);
    std::unique_ptr<CFile> copy = file.clone(true);
    EXPECT_EQ(copy->getPath(), "a.txt");
    EXPECT_EQ(copy->tell(), 4);
    file.close();
    EXPECT_EQ(readAll(*copy), "456789");
    EXPECT_FALSE(file.clone(false)->isOpen());
}

// Only regular files are read: a FIFO without a writer, a device or a socket is refused at once, whichever
// way its name reaches the file layer (as given, by the case-insensitive retry, as a pack archive named by
// the main archive or by a folder of the path). Opening one plainly would wait for a writer for ever.
TEST_F(CFileTest, NoFileButARegularOneIsOpened) {
    ASSERT_TRUE(testing::makeFifo(folder / "pipe.png"));
    ASSERT_TRUE(testing::makeSocketFile(folder / "socket.png"));
    std::filesystem::create_symlink("/dev/zero", folder / "zero.png");
    ASSERT_TRUE(testing::makeFifo(folder / "root.pfs"));
    ASSERT_TRUE(testing::makeFifo(folder / "arc.pfs"));
    writeFile("plain.png", "plain");
    for (const char* name : {"pipe.png", "PIPE.PNG", "socket.png", "zero.png", "root.pfs", "arc.pfs",
                             "missing.png", "arc\\entry.png", "arc/entry.png"}) {
        SCOPED_TRACE(name);
        CFile plain;
        EXPECT_TRUE(plain.open(name));
        CPackFile::setMainArchivePath("root.pfs");
        CVelmoraPackFile packed;
        EXPECT_TRUE(packed.open(name));
        EXPECT_FALSE(packed.isOpen());
    }
    CVelmoraPackFile packed;
    ASSERT_FALSE(packed.open("PLAIN.png"));
    EXPECT_EQ(readAll(packed), "plain");
}

// Every handle on one file tells the same identity, whatever name opened it; another file tells another.
TEST_F(CFileTest, HandlesOnOneFileShareAnIdentity) {
    writeFile("Scripts/Big.iet", "big");
    writeFile("other.iet", "other");
    CFile first;
    CFile second;
    CFile third;
    ASSERT_FALSE(first.open("Scripts/Big.iet"));
    ASSERT_FALSE(second.open("./scripts/big.IET"));
    ASSERT_FALSE(third.open("other.iet"));
    EXPECT_FALSE(first.getIdentity().empty());
    EXPECT_EQ(first.getIdentity(), second.getIdentity());
    EXPECT_NE(first.getIdentity(), third.getIdentity());
    EXPECT_EQ(CFile().getIdentity(), "");
}

}  // namespace
}  // namespace velmora
