#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "FontTestSupport.h"
#include "foundation/LimitNotes.h"
#include "text/CFreeTypeFont.h"
#include "text/CSystemFont.h"
#include "text/CTextLayerProperty.h"
#include "text/VerticalGlyphs.h"

namespace velmora {
namespace {

// A GSUB table built field by field (big-endian), with offsets patched in where the parts land.
class CTableBuilder {
public:
    size_t u16(uint32_t value) {
        bytes.push_back(static_cast<uint8_t>(value >> 8));
        bytes.push_back(static_cast<uint8_t>(value));
        return bytes.size() - 2;
    }
    void u32(uint32_t value) {
        u16(value >> 16);
        u16(value & 0xFFFF);
    }
    void tag(const char* name) { bytes.insert(bytes.end(), name, name + 4); }
    void patch(size_t at, size_t value) {
        bytes[at] = static_cast<uint8_t>(value >> 8);
        bytes[at + 1] = static_cast<uint8_t>(value);
    }
    size_t size() const { return bytes.size(); }
    std::vector<uint8_t> bytes;
};

// Header, one feature of the tag with lookups 0 .. lookups-1, an empty script list.
struct SGsub {
    CTableBuilder t;
    size_t lookupList = 0;
    std::vector<size_t> lookupOffsets;
    size_t lookupListField = 0;

    SGsub(const char* feature, int lookups) {
        t.u16(1);
        t.u16(0);
        const size_t scriptField = t.u16(0);
        const size_t featureField = t.u16(0);
        lookupListField = t.u16(0);
        t.patch(scriptField, t.size());
        t.u16(0);  // no scripts
        const size_t featureList = t.size();
        t.patch(featureField, featureList);
        t.u16(1);
        t.tag(feature);
        t.u16(8);  // the feature table right after its record
        t.u16(0);
        t.u16(static_cast<uint32_t>(lookups));
        for (int i = 0; i < lookups; ++i) {
            t.u16(static_cast<uint32_t>(i));
        }
        lookupList = t.size();
        t.patch(lookupListField, lookupList);
        t.u16(static_cast<uint32_t>(lookups));
        for (int i = 0; i < lookups; ++i) {
            lookupOffsets.push_back(t.u16(0));
        }
    }
    // A lookup of one subtable of the type; returns where the subtable starts.
    size_t beginLookup(int index, uint32_t type) {
        const size_t lookup = t.size();
        t.patch(lookupOffsets[static_cast<size_t>(index)], lookup - lookupList);
        t.u16(type);
        t.u16(0);
        t.u16(1);
        t.u16(8);
        return t.size();
    }
};

// A 'vert' table whose one substitution (delta 1) covers every glyph in each of 65,535 ranges: far more
// than the budget of steps.
std::vector<uint8_t> everyGlyphOverAndOver() {
    SGsub huge("vert", 1);
    const size_t subtable = huge.beginLookup(0, 1);
    huge.t.u16(1);
    const size_t coverage = huge.t.u16(0);
    huge.t.u16(1);
    huge.t.patch(coverage, huge.t.size() - subtable);
    huge.t.u16(2);
    huge.t.u16(0xFFFF);
    for (int i = 0; i < 0xFFFF; ++i) {
        huge.t.u16(0);
        huge.t.u16(0xFFFF);
        huge.t.u16(0);
    }
    return huge.t.bytes;
}

// Single substitution of format 1 (delta 100) over a coverage list of glyphs 10 and 12.
void deltaSubstitution(CTableBuilder& t) {
    const size_t subtable = t.size();
    t.u16(1);
    const size_t coverage = t.u16(0);
    t.u16(100);
    t.patch(coverage, t.size() - subtable);
    t.u16(1);
    t.u16(2);
    t.u16(10);
    t.u16(12);
}

TEST(VerticalGlyphsTest, SingleSubstitutionsOfTheVertFeatureAreRead) {
    SGsub gsub("vert", 3);
    gsub.beginLookup(0, 1);
    deltaSubstitution(gsub.t);
    // Format 2 over a range coverage: glyphs 20 to 22 become 7, 8, 9; glyph 10 keeps its first substitute.
    const size_t second = gsub.beginLookup(1, 1);
    gsub.t.u16(2);
    const size_t coverage = gsub.t.u16(0);
    gsub.t.u16(4);
    for (uint32_t glyph : {7u, 8u, 9u, 55u}) {
        gsub.t.u16(glyph);
    }
    gsub.t.patch(coverage, gsub.t.size() - second);
    gsub.t.u16(2);
    gsub.t.u16(2);
    gsub.t.u16(20);
    gsub.t.u16(22);
    gsub.t.u16(0);
    gsub.t.u16(10);
    gsub.t.u16(10);
    gsub.t.u16(3);
    // An extension lookup wrapping a single substitution: glyph 30 becomes 130.
    gsub.beginLookup(2, 7);
    gsub.t.u16(1);
    gsub.t.u16(1);
    gsub.t.u32(8);
    const size_t inner = gsub.t.size();
    gsub.t.u16(1);
    const size_t innerCoverage = gsub.t.u16(0);
    gsub.t.u16(100);
    gsub.t.patch(innerCoverage, gsub.t.size() - inner);
    gsub.t.u16(1);
    gsub.t.u16(1);
    gsub.t.u16(30);

    const auto forms = readVerticalSubstitutions(gsub.t.bytes.data(), gsub.t.size());
    const std::map<uint16_t, uint16_t> expected = {{10, 110}, {12, 112}, {20, 7},
                                                   {21, 8},   {22, 9},   {30, 130}};
    const std::map<uint16_t, uint16_t> read(forms.begin(), forms.end());
    EXPECT_EQ(read, expected);
}

TEST(VerticalGlyphsTest, OtherFeaturesAndCutTablesGiveNothing) {
    SGsub other("liga", 1);
    other.beginLookup(0, 1);
    deltaSubstitution(other.t);
    EXPECT_TRUE(readVerticalSubstitutions(other.t.bytes.data(), other.t.size()).empty());

    SGsub vrt2("vrt2", 1);
    vrt2.beginLookup(0, 1);
    deltaSubstitution(vrt2.t);
    EXPECT_EQ(readVerticalSubstitutions(vrt2.t.bytes.data(), vrt2.t.size()).size(), 2u)
        << "'vrt2' where there is no 'vert'";

    // Every cut of a good table: whatever lies past the cut is skipped, nothing is read outside.
    SGsub whole("vert", 1);
    whole.beginLookup(0, 1);
    deltaSubstitution(whole.t);
    for (size_t length = 0; length < whole.t.size(); ++length) {
        const std::vector<uint8_t> cut(whole.t.bytes.begin(),
                                       whole.t.bytes.begin() + static_cast<long>(length));
        EXPECT_LE(readVerticalSubstitutions(cut.data(), cut.size()).size(), 1u) << length;
    }
    EXPECT_TRUE(readVerticalSubstitutions(nullptr, 100).empty());

    // A coverage claiming every glyph in every range: the reading stops instead of running for hours.
    const std::vector<uint8_t> huge = everyGlyphOverAndOver();
    size_t steps = 0;
    EXPECT_EQ(readVerticalSubstitutions(huge.data(), huge.size(), &steps).size(), 0x10000u);
    EXPECT_EQ(steps, kMaxVerticalFormSteps);

    // Every subtable of a lookup sharing one coverage of empty ranges: billions of range records to walk
    // without a glyph, stopped the same way.
    SGsub empty("vert", 1);
    const size_t lookup = empty.t.size();
    empty.t.patch(empty.lookupOffsets[0], lookup - empty.lookupList);
    empty.t.u16(1);
    empty.t.u16(0);
    constexpr int kSubtables = 30000;  // their shared subtable still within a 16-bit offset
    empty.t.u16(kSubtables);
    const size_t firstOffset = empty.t.size();
    for (int i = 0; i < kSubtables; ++i) {
        empty.t.u16(0);
    }
    const size_t shared = empty.t.size();
    for (size_t i = 0; i < kSubtables; ++i) {
        empty.t.patch(firstOffset + 2 * i, shared - lookup);
    }
    empty.t.u16(1);
    empty.t.u16(6);  // the coverage right after this subtable's three fields
    empty.t.u16(1);
    empty.t.u16(2);
    empty.t.u16(0xFFFF);
    for (int i = 0; i < 0xFFFF; ++i) {
        empty.t.u16(1);
        empty.t.u16(0);
        empty.t.u16(0);
    }
    EXPECT_TRUE(readVerticalSubstitutions(empty.t.bytes.data(), empty.t.size()).empty());
}

// A table whose few kilobytes name the same work over and over: records "vert" feature records naming
// features of indexes lookup indexes, all 0 (one feature for every record, or one of their own each), and
// lookup 0 holding subtables subtables that all are one substitution, glyph 10 to 110.
std::vector<uint8_t> repeatedLookups(int records, int indexes, int subtables, bool featureEach) {
    CTableBuilder t;
    t.u16(1);
    t.u16(0);
    const size_t scriptField = t.u16(0);
    const size_t featureField = t.u16(0);
    const size_t lookupField = t.u16(0);
    t.patch(scriptField, t.size());
    t.u16(0);
    const size_t lookupList = t.size();
    t.patch(lookupField, lookupList);
    t.u16(1);
    t.u16(4);
    const size_t lookup = t.size();
    t.u16(1);
    t.u16(0);
    t.u16(static_cast<uint32_t>(subtables));
    const size_t subtable = lookup + 6 + 2 * static_cast<size_t>(subtables);
    for (int i = 0; i < subtables; ++i) {
        t.u16(static_cast<uint32_t>(subtable - lookup));
    }
    t.u16(1);
    t.u16(6);
    t.u16(100);
    t.u16(1);
    t.u16(1);
    t.u16(10);
    const size_t featureList = t.size();
    t.patch(featureField, featureList);
    t.u16(static_cast<uint32_t>(records));
    const size_t features = 2 + 6 * static_cast<size_t>(records);
    const size_t featureSize = 4 + 2 * static_cast<size_t>(indexes);
    for (int i = 0; i < records; ++i) {
        t.tag("vert");
        t.u16(static_cast<uint32_t>(features + (featureEach ? featureSize * static_cast<size_t>(i) : 0)));
    }
    for (int f = 0; f < (featureEach ? records : 1); ++f) {
        t.u16(0);
        t.u16(static_cast<uint32_t>(indexes));
        for (int k = 0; k < indexes; ++k) {
            t.u16(0);
        }
    }
    return t.bytes;
}

TEST(VerticalGlyphsTest, WorkNamedOverAndOverIsDoneOnce) {
    struct SCase {
        int records, indexes, subtables;
        bool featureEach;
    };
    const SCase cases[] = {
        {100, 2000, 20000, false},    // 44.6 KB that took 21 s
        {5000, 15000, 20000, false},  // one that spun for hours
        {15, 2000, 20000, true},      // a feature table of each record's own
        {1, 1, 30000, false},         //
        {3000, 1, 1, true},           //
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.records) + " records of " + std::to_string(c.indexes) + " indexes, " +
                     std::to_string(c.subtables) + " subtables");
        const std::vector<uint8_t> table = repeatedLookups(c.records, c.indexes, c.subtables, c.featureEach);
        size_t steps = 0;
        const auto forms = readVerticalSubstitutions(table.data(), table.size(), &steps);
        const std::map<uint16_t, uint16_t> read(forms.begin(), forms.end());
        EXPECT_EQ(read, (std::map<uint16_t, uint16_t>{{10, 110}}));
        // Each record, index and subtable looked at once at most, the one substitution read once.
        const size_t features = c.featureEach ? static_cast<size_t>(c.records) : 1;
        EXPECT_LE(steps, static_cast<size_t>(c.records) + features * static_cast<size_t>(c.indexes) +
                             static_cast<size_t>(c.subtables) + 2);
    }
}

TEST(VerticalGlyphsTest, FullWidthIsWhatTheHomeCodePageStoresInTwoBytes) {
    struct SCase {
        uint32_t code;
        bool full;
    } cases[] = {
        {'A', false},
        {0xFF71, false} /* ｱ */,
        {0x00E9, false} /* é */,
        {0x3042, true} /* あ */,
        {0x4E00, true} /* 一 */,
        {0x30FC, true} /* ー */,
        {0xFF21, true} /* Ａ */,
        {0x0391, true} /* Α */,
        {0x2500, true} /* ─ */,
        {0x00A7, true} /* § */,
        {0xAC00, true} /* 가 */,
        {0x20B9F, true},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(isFullWidthCharacter(c.code), c.full) << std::hex << c.code;
    }
}

TEST(VerticalGlyphsTest, AGlyphTurnsAQuarterBackAboutTheMiddleOfItsCell) {
    // A 3 x 2 glyph in a cell 20 wide and 20 high, its ink at the top-right pixel only:
    //   . . #
    //   . . .
    const std::vector<uint8_t> rows = {0, 0, 255, 0, 0, 0};
    SGlyphBitmap glyph;
    glyph.bits = rows.data();
    glyph.left = 12;
    glyph.top = 4;
    glyph.width = 3;
    glyph.height = 2;
    glyph.pitch = 3;
    glyph.advance = 20;
    std::vector<uint8_t> buffer;
    turnGlyphBack(glyph, 20, buffer);
    ASSERT_EQ(glyph.width, 2);
    ASSERT_EQ(glyph.height, 3);
    // Turned counter-clockwise the top-right corner is the top-left one.
    const std::vector<uint8_t> turned(glyph.bits, glyph.bits + 6);
    EXPECT_EQ(turned, (std::vector<uint8_t>{255, 0, 0, 0, 0, 0}));
    EXPECT_EQ(glyph.pitch, 2);
    EXPECT_EQ(glyph.advance, 20);
    // The box x 12..15, y 4..6 about (10, 10): x' = y, y' = 20 - x.
    EXPECT_EQ(glyph.left, 4);
    EXPECT_EQ(glyph.top, 20 - 12 - 3);
}

class VerticalFaceTest : public testing::SystemFontsTest {};

// The ink box of a glyph.
struct SExtent {
    int width, height;
};
SExtent inkOf(const SGlyphBitmap& glyph) {
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
    for (int y = 0; y < glyph.height; ++y) {
        for (int x = 0; x < glyph.width; ++x) {
            if (glyph.bits[y * glyph.pitch + x] > 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return SExtent{right - left + 1, bottom - top + 1};
}

TEST_F(VerticalFaceTest, AnAtFaceTurnsFullWidthCharactersInTheirVerticalForms) {
    if (fontFile("IPAGothic").empty()) {
        GTEST_SKIP() << "the fonts that tools/install-deps installs are missing";
    }
    g_textEncoding = kEncodingUtf8;
    CSystemFont upright;
    CSystemFont vertical;
    ASSERT_FALSE(upright.open("ＭＳ ゴシック", 0x80, 40, false, false, false));
    ASSERT_FALSE(vertical.open("@ＭＳ ゴシック", 0x80, 40, false, false, false));
    SGlyphBitmap glyph;
    // 一 is turned: its stroke stands upright in the cell, to lie flat once the line turns.
    ASSERT_FALSE(upright.getGlyph(0x4E00, glyph));
    const SExtent one = inkOf(glyph);
    EXPECT_GT(one.width, 3 * one.height);
    ASSERT_FALSE(vertical.getGlyph(0x4E00, glyph));
    const SExtent turnedOne = inkOf(glyph);
    EXPECT_GT(turnedOne.height, 3 * turnedOne.width);
    // ー has a vertical form (a vertical bar), turned back it lies flat in the cell like the upright ー.
    ASSERT_FALSE(vertical.getGlyph(0x30FC, glyph));
    const SExtent bar = inkOf(glyph);
    EXPECT_GT(bar.width, 3 * bar.height);
    // Half-width characters are left as they are.
    SGlyphBitmap plain;
    ASSERT_FALSE(upright.getGlyph('-', plain));
    const SExtent hyphen = inkOf(plain);
    ASSERT_FALSE(vertical.getGlyph('-', glyph));
    EXPECT_EQ(glyph.width, plain.width);
    EXPECT_EQ(glyph.height, plain.height);
    EXPECT_EQ(glyph.left, plain.left);
    EXPECT_EQ(glyph.top, plain.top);
    EXPECT_GT(hyphen.width, hyphen.height);

    // Shift_JIS games: the two-byte codes are the full-width ones.
    resetSystemFonts();
    g_textEncoding = kEncodingShiftJis;
    CSystemFont shiftJis;
    ASSERT_FALSE(shiftJis.open(std::string("@") + kDefaultFontFace, 0x80, 40, false, false, false));
    ASSERT_FALSE(shiftJis.getGlyph(0x88EA, glyph));  // 一
    const SExtent sjisOne = inkOf(glyph);
    EXPECT_GT(sjisOne.height, 3 * sjisOne.width);
    ASSERT_FALSE(shiftJis.getGlyph(0xB1, glyph));  // ｱ, half-width: as it is
    SGlyphBitmap halfWidth;
    CSystemFont uprightSjis;
    ASSERT_FALSE(uprightSjis.open(kDefaultFontFace, 0x80, 40, false, false, false));
    ASSERT_FALSE(uprightSjis.getGlyph(0xB1, halfWidth));
    EXPECT_EQ(glyph.width, halfWidth.width);
    EXPECT_EQ(glyph.height, halfWidth.height);
}

TEST_F(VerticalFaceTest, AnAtFormOfAnInstalledFamilyIsThatFamilyTurned) {
    if (fontFile("IPAGothic").empty()) {
        GTEST_SKIP() << "the fonts that tools/install-deps installs are missing";
    }
    CSystemFont font;
    ASSERT_FALSE(font.open("@IPAGothic", 0x80, 30, false, false, false));
    SGlyphBitmap glyph;
    ASSERT_FALSE(font.getGlyph(0x88EA, glyph));
    const SExtent one = inkOf(glyph);
    EXPECT_GT(one.height, 3 * one.width);
    EXPECT_TRUE(font.open("@No Such Family", 0x80, 30, false, false, false));
}

// The font file at path with its GSUB table replaced by gsub (tables laid out again after a new directory;
// FreeType does not check the sums).
std::vector<uint8_t> withSubstitutionTable(const std::string& path, const std::vector<uint8_t>& gsub) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto read = [&font](size_t at, int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value = value << 8 | font.at(at + static_cast<size_t>(i));
        }
        return value;
    };
    std::vector<std::pair<std::string, std::vector<uint8_t>>> tables;
    for (uint32_t i = 0, count = read(4, 2); i < count; ++i) {
        const size_t record = 12 + 16 * static_cast<size_t>(i);
        const std::string tag(font.begin() + static_cast<long>(record),
                              font.begin() + static_cast<long>(record) + 4);
        const size_t offset = read(record + 8, 4);
        if (tag != "GSUB") {
            tables.emplace_back(
                tag, std::vector<uint8_t>(font.begin() + static_cast<long>(offset),
                                          font.begin() + static_cast<long>(offset + read(record + 12, 4))));
        }
    }
    tables.emplace_back("GSUB", gsub);
    CTableBuilder out;
    out.u32(read(0, 4));
    out.u16(static_cast<uint32_t>(tables.size()));
    out.u16(0);
    out.u16(0);
    out.u16(0);
    std::vector<size_t> offsetFields;
    for (const auto& [tag, bytes] : tables) {
        out.tag(tag.c_str());
        out.u32(0);
        offsetFields.push_back(out.size());
        out.u32(0);
        out.u32(static_cast<uint32_t>(bytes.size()));
    }
    for (size_t i = 0; i < tables.size(); ++i) {
        const size_t offset = out.size();
        out.patch(offsetFields[i], offset >> 16);
        out.patch(offsetFields[i] + 2, offset & 0xFFFF);
        out.bytes.insert(out.bytes.end(), tables[i].second.begin(), tables[i].second.end());
        out.bytes.resize((out.size() + 3) & ~size_t{3}, 0);
    }
    return out.bytes;
}

// A face whose vertical forms are more than their budget is read in part, and says so for the tag that
// asked for its text to log, once.
TEST_F(VerticalFaceTest, VerticalFormsReadInPartNameTheirLimit) {
    const std::string latin = fontFile("DejaVu Sans");
    if (latin.empty()) {
        GTEST_SKIP() << "the fonts that tools/install-deps installs are missing";
    }
    const auto bytes =
        std::make_shared<const std::vector<uint8_t>>(withSubstitutionTable(latin, everyGlyphOverAndOver()));
    CFreeTypeFont::COneFont face(bytes, bytes->size());
    ASSERT_TRUE(face.isOpen());
    takeLimitNotes();
    EXPECT_EQ(face.getVerticalForm(36), 37u) << "the forms read before the budget ran out are kept";
    const std::vector<SLimitNote> notes = takeLimitNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_STREQ(notes[0].format, kTooManyVerticalFormSteps);
    EXPECT_EQ(notes[0].value, static_cast<long long>(kMaxVerticalFormSteps));
    face.getVerticalForm(40);
    EXPECT_TRUE(takeLimitNotes().empty()) << "the table is read once";
}

}  // namespace
}  // namespace velmora
