#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "text/CFont.h"

namespace velmora {

// Vertical writing turns each line a quarter turn with its glyphs. The home platform's vertical faces
// (their family names begin with "@") hand out full-width characters turned a quarter turn back, in their
// vertical forms, so that vertical Japanese stands upright; half-width characters stay as they are and lie
// along the line. These helpers give a face of ours the same.

// The vertical forms of a face: the single substitutions of the 'vert' feature of its GSUB table (of
// 'vrt2' when it has no 'vert'), glyph index -> glyph index, the first substitution of a glyph winning.
// Every offset and count is checked against the table's length; what lies outside is skipped. The walk
// takes at most kMaxVerticalFormSteps steps (a feature record, a lookup index, a lookup, a subtable or a
// coverage glyph each), and what lies beyond is not read; steps, when given, receives the number taken.
constexpr size_t kMaxVerticalFormSteps = size_t{1} << 20;
// Noted (with kMaxVerticalFormSteps) when a face's vertical forms are read only in part.
inline constexpr char kTooManyVerticalFormSteps[] =
    "フォントの縦書き用の字形表が大きすぎます（%lld 手順まで）。";
std::unordered_map<uint16_t, uint16_t> readVerticalSubstitutions(const uint8_t* table, size_t length,
                                                                 size_t* steps = nullptr);

// Whether a character is full-width as the home platform draws it: what its code page stores in two bytes
// (kanji, kana, full-width forms, Greek, Cyrillic, the symbols) and the wide characters beyond it; ASCII and
// the half-width forms are not. unicode is a code point.
bool isFullWidthCharacter(uint32_t unicode);

// Turns a one-byte-coverage glyph a quarter turn counter-clockwise about the middle of its cell (the
// advance wide, cellHeight high, top-left at the pen position and the top of the line box). The turned
// rows go to buffer, which glyph then points into.
void turnGlyphBack(SGlyphBitmap& glyph, int cellHeight, std::vector<uint8_t>& buffer);

}  // namespace velmora
