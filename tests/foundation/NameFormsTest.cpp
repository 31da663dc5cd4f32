// A name finds its file whichever form of a character the disk or the archive holds: the code points code
// page 932 gives and those a Linux input method types, and code page 932's duplicate codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "TempGameFolder.h"
#include "foundation/CAtomicFile.h"
#include "foundation/CFile.h"
#include "foundation/FileSystem.h"
#include "foundation/NameForms.h"
#include "foundation/TextConversion.h"

namespace velmora {
namespace {

struct SFold {
    const char* name;
    int encoding;
    const char* folded;  // the name itself when there is nothing to fold
};

void PrintTo(const SFold& row, std::ostream* os) {
    *os << row.name << " (encoding " << row.encoding << ")";
}

class FoldedNames : public ::testing::TestWithParam<SFold> {};

TEST_P(FoldedNames, EveryFormOfACharacterFoldsToOne) {
    const SFold& row = GetParam();
    std::string out = "untouched";
    const bool changed = foldNameForms(row.name, row.encoding, out);
    EXPECT_EQ(changed, std::string(row.name) != row.folded) << row.name;
    EXPECT_EQ(changed ? out : std::string(row.name), row.folded);
    EXPECT_EQ(foldedNameForms(row.name, row.encoding), row.folded);
    if (!changed) {
        EXPECT_EQ(out, "untouched");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FoldedNames,
    ::testing::Values(
        // UTF-8: what an input method types becomes what code page 932 gives.
        SFold{"a〜b.png", kEncodingUtf8, "a～b.png"}, SFold{"−‖¢£¬—", kEncodingUtf8, "－∥￠￡￢―"},
        SFold{"a～b.png", kEncodingUtf8, "a～b.png"}, SFold{"image/bg.png", kEncodingUtf8, "image/bg.png"},
        SFold{"\xE3\x80", kEncodingUtf8, "\xE3\x80"},
        // Shift_JIS: the NEC row 13 and IBM codes of a character become the code code page 932 writes.
        SFold{"\x87\x9A", kEncodingShiftJis, "\x81\xE6"}, SFold{"\xFA\x5B", kEncodingShiftJis, "\x81\xE6"},
        SFold{"a\x87\x90\x87\x9C.png", kEncodingShiftJis, "a\x81\xE0\x81\xBE.png"},
        SFold{"\xFA\x5C\xFC\x4B", kEncodingShiftJis, "\xED\x40\xEE\xEC"},
        SFold{"\xFA\x40\xFA\x4A\xFA\x54\xEE\xF9", kEncodingShiftJis, "\xEE\xEF\x87\x54\x81\xCA\x81\xCA"},
        SFold{"\xFA\x55\xFA\x58\xFA\x59\xFA\x5A", kEncodingShiftJis, "\xEE\xFA\x87\x8A\x87\x82\x87\x84"},
        SFold{"\x81\xE6\xED\x40\x87\x54", kEncodingShiftJis, "\x81\xE6\xED\x40\x87\x54"},
        // 87 9A inside two other characters is none of them.
        SFold{"\x88\x87\x9A\x40", kEncodingShiftJis, "\x88\x87\x9A\x40"},
        SFold{"\x81\x87\x9A", kEncodingShiftJis, "\x81\x87\x9A"},
        SFold{"\x87\x9A", kEncodingEucJp, "\x87\x9A"}));

// A code that is no character folds onto nothing but itself: its trail byte (7F, FD to FF) is not the one
// beside it, and it stands for no code of another row.
class InvalidCodes : public ::testing::TestWithParam<const char*> {};

TEST_P(InvalidCodes, FoldOntoThemselvesOnly) {
    const std::string name = GetParam();
    std::string out = "untouched";
    EXPECT_FALSE(foldNameForms(name, kEncodingShiftJis, out)) << out;
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(foldedNameForms(name, kEncodingShiftJis), name);
}

INSTANTIATE_TEST_SUITE_P(Table, InvalidCodes,
                         ::testing::Values("\xFA\x7F", "\xFB\xFD", "\xFA\xFD", "\xFA\xFE", "\xFA\xFF",
                                           "\xFB\x7F", "\xFB\xFF", "\xFC\x3F", "\x87\x7F", "\x87\xFD",
                                           "\xEE\xFD", "a\xFA\x7F.png"));

// Two codes fold alike exactly when the system's code page 932 reads them as one character.
TEST(FoldedNames, CodesFoldAlikeExactlyWhenTheyReadAsOneCharacter) {
    std::map<std::string, std::string> foldedByCharacter;
    std::map<std::string, std::string> characterByFolded;
    int duplicates = 0;
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead > 0x9F && lead < 0xE0) {
            continue;
        }
        for (unsigned trail = 0x40; trail <= 0xFF; ++trail) {
            const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
            std::string character;
            if (trail == 0x7F || trail > 0xFC ||
                convertText(code, ECharset::ShiftJis, ECharset::Utf8, character, false) ||
                character.empty()) {
                EXPECT_EQ(foldedNameForms(code, kEncodingShiftJis), code) << std::hex << lead << " " << trail;
                continue;
            }
            const std::string folded = foldedNameForms(code, kEncodingShiftJis);
            auto [byCharacter, newCharacter] = foldedByCharacter.emplace(character, folded);
            EXPECT_EQ(byCharacter->second, folded) << std::hex << lead << " " << trail;
            auto [byFolded, newFolded] = characterByFolded.emplace(folded, character);
            EXPECT_EQ(byFolded->second, character) << std::hex << lead << " " << trail;
            duplicates += newCharacter ? 0 : 1;
        }
    }
    // 360 kanji, 9 of NEC row 13, and the numerals and signs of the IBM rows.
    EXPECT_EQ(duplicates, 398);
}

// A loose file: the name on the disk (UTF-8), the name the game gives, and the file found (empty: none).
struct SLoose {
    const char* disk;
    int encoding;
    const char* asked;
};

void PrintTo(const SLoose& row, std::ostream* os) {
    *os << row.disk << " asked as " << row.asked;
}

class LooseNameForms : public TempGameFolderTest, public ::testing::WithParamInterface<SLoose> {};

TEST_P(LooseNameForms, AFileIsFoundWhicheverFormTheDiskHolds) {
    const SLoose& row = GetParam();
    writeFile(row.disk, row.disk);
    g_textEncoding = static_cast<ETextEncoding>(row.encoding);
    CFile file;
    ASSERT_FALSE(file.open(row.asked)) << row.disk;
    std::string content(64, '\0');
    content.resize(file.read(content.data(), 64));
    EXPECT_EQ(content, row.disk);
    EXPECT_TRUE(fileExists(row.asked, row.encoding)) << row.disk;
    EXPECT_NE(getFileModifiedTime(row.asked, nullptr, row.encoding), 0) << row.disk;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LooseNameForms,
    ::testing::Values(SLoose{"a〜.png", kEncodingShiftJis, "a\x81\x60.png"},
                      SLoose{"b−.png", kEncodingShiftJis, "b\x81\x7C.png"},
                      SLoose{"c‖.png", kEncodingShiftJis, "c\x81\x61.png"},
                      SLoose{"d¢£¬.png", kEncodingShiftJis, "d\x81\x91\x81\x92\x81\xCA.png"},
                      SLoose{"e—.png", kEncodingShiftJis, "e\x81\x5C.png"},
                      SLoose{"Dir〜/F−.png", kEncodingShiftJis, "dir\x81\x60/f\x81\x7C.png"},
                      SLoose{"g∵.png", kEncodingShiftJis, "g\x87\x9A.png"},
                      SLoose{"h～.png", kEncodingUtf8, "h〜.png"},
                      SLoose{"i−.png", kEncodingUtf8, "i－.png"}));

using NameFormsFolder = TempGameFolderTest;

TEST_F(NameFormsFolder, AFileOfTheAskedFormOrCaseComesFirst) {
    writeFile("j〜.png", "wave dash");
    writeFile("j～.png", "full-width tilde");
    writeFile("K～.png", "other case");
    writeFile("k〜.png", "other form");
    const auto read = [](const char* name, int encoding) {
        g_textEncoding = static_cast<ETextEncoding>(encoding);
        CFile file;
        std::string content(64, '\0');
        content.resize(file.open(name) ? 0 : file.read(content.data(), 64));
        return content;
    };
    EXPECT_EQ(read("j\x81\x60.png", kEncodingShiftJis), "full-width tilde");
    EXPECT_EQ(read("j〜.png", kEncodingUtf8), "wave dash");
    EXPECT_EQ(read("k\x81\x60.png", kEncodingShiftJis), "other case");
    // Another character is no form of this one.
    EXPECT_EQ(read("j\x81\x61.png", kEncodingShiftJis), "");
    EXPECT_FALSE(fileExists("j\x81\x61.png", kEncodingShiftJis));
}

// A save written under a name the disk holds in the other form replaces that file: the game finds one file
// by that name, not two.
TEST_F(NameFormsFolder, AWriteReplacesTheFileOfTheOtherForm) {
    writeFile("save/a〜.dat", "old");
    ASSERT_FALSE(writeFileAtomically("a\x81\x60.dat", "new", 3, kEncodingShiftJis, EFileBase::Save));
    EXPECT_EQ(readFile("save/a〜.dat"), "new");
    EXPECT_FALSE(std::filesystem::exists(folder / "save" / "a～.dat"));
}

std::string u32(uint32_t value) {
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8),
                       static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
}

// A version "0" archive of (name, content) entries.
std::string archiveOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out = "pf0" + u32(static_cast<uint32_t>(entries.size()));
    uint32_t offset = static_cast<uint32_t>(out.size() + entries.size() * 268);
    std::string data;
    for (const auto& [name, content] : entries) {
        std::string field = name;
        field.resize(260, '\0');
        out += field + u32(offset) + u32(static_cast<uint32_t>(content.size()));
        offset += static_cast<uint32_t>(content.size());
        data += content;
    }
    return out + data;
}

// An archive entry: the name the game gives and the entry found (empty: none).
struct SPacked {
    int encoding;
    const char* asked;
    const char* content;
};

void PrintTo(const SPacked& row, std::ostream* os) {
    *os << row.asked << " (encoding " << row.encoding << ")";
}

class PackedNameForms : public TempGameFolderTest, public ::testing::WithParamInterface<SPacked> {};

TEST_P(PackedNameForms, AnEntryIsFoundByEveryCodeOfItsCharacters) {
    const SPacked& row = GetParam();
    g_textEncoding = static_cast<ETextEncoding>(row.encoding);
    if (row.encoding == kEncodingShiftJis) {
        writeFile("root.pfs", archiveOf({{"x\x81\xE6.png", "row 2"},
                                         {"y\x87\x9A.png", "row 13"},
                                         {"\xED\x40.png", "NEC-selected IBM"},
                                         {"\xFA\x5D.png", "IBM"},
                                         {"d\x87\x9A\\in.png", "in a folder"},
                                         {"z\x87\x9A.png", "z row 13"},
                                         {"z\x81\xE6.png", "z row 2"},
                                         {"a\x81\x60.png", "tilde"},
                                         {"\xFA\x80.png", "FA 80"},
                                         {"\xFC\x40.png", "FC 40"}}));
        writeFile("data.pfs", archiveOf({{"\x87\x9A.png", "folder archive"}}));
    } else {
        writeFile("root.pfs", archiveOf({{"a～.png", "full-width tilde"}, {"b〜.png", "wave dash"}}));
    }
    CPackFile::setMainArchivePath("root.pfs");
    CVelmoraPackFile file;
    const bool failed = file.open(row.asked);
    std::string content(64, '\0');
    content.resize(failed ? 0 : file.read(content.data(), 64));
    EXPECT_EQ(content, row.content) << row.asked;
    if (!failed) {
        EXPECT_EQ(file.getPath(), row.asked);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PackedNameForms,
                         ::testing::Values(SPacked{kEncodingShiftJis, "x\x87\x9A.png", "row 2"},
                                           SPacked{kEncodingShiftJis, "x\xFA\x5B.png", "row 2"},
                                           SPacked{kEncodingShiftJis, "y\x81\xE6.png", "row 13"},
                                           SPacked{kEncodingShiftJis, "y\xFA\x5B.png", "row 13"},
                                           SPacked{kEncodingShiftJis, "\xFA\x5C.png", "NEC-selected IBM"},
                                           SPacked{kEncodingShiftJis, "\xED\x41.png", "IBM"},
                                           SPacked{kEncodingShiftJis, "d\xFA\x5B/in.png", "in a folder"},
                                           SPacked{kEncodingShiftJis, "data/\x81\xE6.png", "folder archive"},
                                           // The code asked for first, then the one code page 932 writes.
                                           SPacked{kEncodingShiftJis, "z\x87\x9A.png", "z row 13"},
                                           SPacked{kEncodingShiftJis, "z\x81\xE6.png", "z row 2"},
                                           SPacked{kEncodingShiftJis, "z\xFA\x5B.png", "z row 2"},
                                           SPacked{kEncodingShiftJis, "a\x81\x60.png", "tilde"},
                                           SPacked{kEncodingShiftJis, "x\x81\xE7.png", ""},
                                           SPacked{kEncodingShiftJis, "w\x87\x9A.png", ""},
                                           // A code that is no character is not the one beside it.
                                           SPacked{kEncodingShiftJis, "\xFA\x80.png", "FA 80"},
                                           SPacked{kEncodingShiftJis, "\xFA\x7F.png", ""},
                                           SPacked{kEncodingShiftJis, "\xFC\x40.png", "FC 40"},
                                           SPacked{kEncodingShiftJis, "\xFB\xFD.png", ""},
                                           SPacked{kEncodingUtf8, "a〜.png", "full-width tilde"},
                                           SPacked{kEncodingUtf8, "b～.png", "wave dash"},
                                           SPacked{kEncodingUtf8, "c〜.png", ""}));

}  // namespace
}  // namespace velmora
