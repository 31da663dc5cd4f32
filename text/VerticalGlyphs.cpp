#include "text/VerticalGlyphs.h"

#include <cmath>
#include <string>
#include <unordered_set>

#include "foundation/TextConversion.h"

namespace velmora {

namespace {

// Big-endian reads that refuse to leave the table.
class CTableReader {
public:
    CTableReader(const uint8_t* bytes, size_t size) : data(bytes), length(bytes != nullptr ? size : 0) {}

    bool u16(size_t at, uint16_t& out) const {
        if (at > length || length - at < 2) {
            return false;
        }
        out = static_cast<uint16_t>((data[at] << 8) | data[at + 1]);
        return true;
    }
    bool u32(size_t at, uint32_t& out) const {
        uint16_t high = 0;
        uint16_t low = 0;
        if (!u16(at, high) || !u16(at + 2, low)) {
            return false;
        }
        out = (static_cast<uint32_t>(high) << 16) | low;
        return true;
    }
    bool tag(size_t at, const char* name) const {
        if (at > length || length - at < 4) {
            return false;
        }
        for (size_t i = 0; i < 4; ++i) {
            if (data[at + i] != static_cast<uint8_t>(name[i])) {
                return false;
            }
        }
        return true;
    }

private:
    const uint8_t* data;
    size_t length;
};

constexpr uint16_t kSingleSubstitution = 1;
constexpr uint16_t kExtensionSubstitution = 7;

// Walks the parts of the table that a 'vert' feature names, counting every step against one budget: the
// feature records, the lookup indexes, the lookups, their subtables and the glyphs of their coverage. A
// table of a few kilobytes can name the same lookup thousands of times from thousands of records, and give
// a lookup thousands of subtables sharing one coverage; each part is visited once, and the walk stops once
// the budget is spent.
class CSubstitutionReader {
public:
    CSubstitutionReader(const CTableReader& table, std::unordered_map<uint16_t, uint16_t>& out)
        : table(table), out(out) {}

    size_t getSteps() const { return steps; }

    // The lookups of every feature record with the tag, in feature-list order, each once.
    std::vector<uint16_t> featureLookups(size_t featureList, const char* name) {
        std::vector<uint16_t> lookups;
        std::vector<bool> seenFeature(0x10000, false);
        std::vector<bool> seenLookup(0x10000, false);
        uint16_t count = 0;
        if (!table.u16(featureList, count)) {
            return lookups;
        }
        for (uint16_t i = 0; i < count && step(); ++i) {
            const size_t record = featureList + 2 + 6 * size_t{i};
            uint16_t offset = 0;
            if (!table.tag(record, name) || !table.u16(record + 4, offset) || seenFeature[offset]) {
                continue;
            }
            seenFeature[offset] = true;
            const size_t feature = featureList + offset;
            uint16_t indexCount = 0;
            if (!table.u16(feature + 2, indexCount)) {
                continue;
            }
            for (uint16_t k = 0; k < indexCount && step(); ++k) {
                uint16_t index = 0;
                if (!table.u16(feature + 4 + 2 * size_t{k}, index)) {
                    break;
                }
                if (!seenLookup[index]) {
                    seenLookup[index] = true;
                    lookups.push_back(index);
                }
            }
        }
        return lookups;
    }

    void lookup(size_t at) {
        uint16_t type = 0;
        uint16_t flags = 0;
        uint16_t count = 0;
        if (!step() || !table.u16(at, type) || !table.u16(at + 2, flags) || !table.u16(at + 4, count)) {
            return;
        }
        for (uint16_t i = 0; i < count && step(); ++i) {
            uint16_t offset = 0;
            if (!table.u16(at + 6 + 2 * size_t{i}, offset)) {
                return;
            }
            const size_t subtable = at + offset;
            if (type == kSingleSubstitution) {
                singleSubstitution(subtable);
            } else if (type == kExtensionSubstitution) {
                uint16_t format = 0;
                uint16_t extensionType = 0;
                uint32_t extensionOffset = 0;
                if (table.u16(subtable, format) && format == 1 && table.u16(subtable + 2, extensionType) &&
                    extensionType == kSingleSubstitution && table.u32(subtable + 4, extensionOffset)) {
                    singleSubstitution(subtable + extensionOffset);
                }
            }
        }
    }

private:
    // Counts one step; false once the budget is spent.
    bool step() {
        if (steps >= kMaxVerticalFormSteps) {
            return false;
        }
        ++steps;
        return true;
    }

    // The glyphs of a coverage table with their coverage indexes, in coverage order.
    template <typename Visit>
    void forCoverage(size_t coverage, Visit visit) {
        uint16_t format = 0;
        uint16_t count = 0;
        if (!table.u16(coverage, format) || !table.u16(coverage + 2, count)) {
            return;
        }
        if (format == 1) {
            for (uint16_t i = 0; i < count && step(); ++i) {
                uint16_t glyph = 0;
                if (!table.u16(coverage + 4 + 2 * size_t{i}, glyph)) {
                    return;
                }
                visit(glyph, i);
            }
        } else if (format == 2) {
            // Coverage ranges name glyphs without bytes of their own (a table may claim billions of them);
            // empty ranges count too.
            for (uint16_t r = 0; r < count && step(); ++r) {
                const size_t record = coverage + 4 + 6 * size_t{r};
                uint16_t start = 0;
                uint16_t end = 0;
                uint16_t index = 0;
                if (!table.u16(record, start) || !table.u16(record + 2, end) ||
                    !table.u16(record + 4, index)) {
                    return;
                }
                for (uint32_t glyph = start; glyph <= end; ++glyph) {
                    if (!step()) {
                        return;
                    }
                    visit(static_cast<uint16_t>(glyph), index + (glyph - start));
                }
            }
        }
    }

    void singleSubstitution(size_t subtable) {
        // A subtable named again (by the same lookup or another) gives nothing new: the first substitution
        // of a glyph wins.
        if (!subtablesRead.insert(subtable).second) {
            return;
        }
        uint16_t format = 0;
        uint16_t coverageOffset = 0;
        uint16_t value = 0;
        if (!table.u16(subtable, format) || !table.u16(subtable + 2, coverageOffset) ||
            !table.u16(subtable + 4, value)) {
            return;
        }
        const size_t coverage = subtable + coverageOffset;
        if (format == 1) {
            const auto delta = static_cast<int16_t>(value);
            forCoverage(coverage, [&](uint16_t glyph, uint32_t) {
                out.emplace(glyph, static_cast<uint16_t>(glyph + delta));
            });
        } else if (format == 2) {
            const uint16_t count = value;
            forCoverage(coverage, [&](uint16_t glyph, uint32_t index) {
                uint16_t substitute = 0;
                if (index < count && table.u16(subtable + 6 + 2 * size_t{index}, substitute)) {
                    out.emplace(glyph, substitute);
                }
            });
        }
    }

    const CTableReader& table;
    std::unordered_map<uint16_t, uint16_t>& out;
    std::unordered_set<size_t> subtablesRead;
    size_t steps = 0;
};

}  // namespace

std::unordered_map<uint16_t, uint16_t> readVerticalSubstitutions(const uint8_t* bytes, size_t length,
                                                                 size_t* steps) {
    std::unordered_map<uint16_t, uint16_t> substitutions;
    const CTableReader table(bytes, length);
    CSubstitutionReader reader(table, substitutions);
    uint16_t major = 0;
    uint16_t featureList = 0;
    uint16_t lookupList = 0;
    uint16_t lookupCount = 0;
    if (table.u16(0, major) && major == 1 && table.u16(6, featureList) && table.u16(8, lookupList) &&
        table.u16(lookupList, lookupCount)) {
        std::vector<uint16_t> lookups = reader.featureLookups(featureList, "vert");
        if (lookups.empty()) {
            lookups = reader.featureLookups(featureList, "vrt2");
        }
        for (uint16_t index : lookups) {
            uint16_t offset = 0;
            if (index < lookupCount && table.u16(lookupList + 2 + 2 * size_t{index}, offset)) {
                reader.lookup(size_t{lookupList} + offset);
            }
        }
    }
    if (steps != nullptr) {
        *steps = reader.getSteps();
    }
    return substitutions;
}

bool isFullWidthCharacter(uint32_t unicode) {
    if (unicode < 0x80 || (unicode >= 0xFF61 && unicode <= 0xFFDC) ||
        (unicode >= 0xFFE8 && unicode <= 0xFFEE)) {
        return false;
    }
    // The wide characters of Unicode: Hangul, the CJK blocks, kana, the full-width forms, the ideographs of
    // the supplementary planes.
    struct SRange {
        uint32_t first, last;
    };
    static const SRange kWide[] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0xA4CF},   {0xA960, 0xA97F},
        {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
        {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x3FFFD},
    };
    for (const SRange& range : kWide) {
        if (unicode >= range.first && unicode <= range.last) {
            return true;
        }
    }
    // The rest (Greek, Cyrillic, arrows, box drawing, ...) as the home platform's code page stores it.
    if (unicode > 0xFFFF) {
        return false;
    }
    const std::string utf8 = utf16ToUtf8(std::u16string(1, static_cast<char16_t>(unicode)));
    std::string stored;
    return !convertText(utf8, ECharset::Utf8, ECharset::ShiftJis, stored, false) && stored.size() == 2;
}

void turnGlyphBack(SGlyphBitmap& glyph, int cellHeight, std::vector<uint8_t>& buffer) {
    if (glyph.bits == nullptr || glyph.bytesPerPixel != 1 || glyph.width < 1 || glyph.height < 1) {
        return;
    }
    const int width = glyph.width;
    const int height = glyph.height;
    buffer.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    // Column c of the upright glyph becomes row (width - 1 - c); its row r becomes column r.
    for (int row = 0; row < width; ++row) {
        const int column = width - 1 - row;
        uint8_t* target = buffer.data() + static_cast<size_t>(row) * static_cast<size_t>(height);
        for (int r = 0; r < height; ++r) {
            target[r] = glyph.bits[static_cast<ptrdiff_t>(r) * glyph.pitch + column];
        }
    }
    // About the cell's middle (advance / 2, cellHeight / 2): x' = y + (advance - cellHeight) / 2 and
    // y' = (advance + cellHeight) / 2 - x, taken over the bitmap's edges.
    const int half = static_cast<int>(std::floor((glyph.advance - cellHeight) / 2.0));
    const int left = glyph.top + half;
    const int top = cellHeight + half - glyph.left - width;
    glyph.bits = buffer.data();
    glyph.pitch = height;
    glyph.width = height;
    glyph.height = width;
    glyph.left = left;
    glyph.top = top;
}

}  // namespace velmora
