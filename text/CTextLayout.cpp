// Cutting printed text into blocks, placing them into lines under the Japanese line-breaking rules, and
// applying the layout to the display objects.
#include <algorithm>
#include <cctype>
#include <utility>

#include "foundation/CRestoreBudget.h"
#include "foundation/TextEncoding.h"
#include "text/CTextLayer.h"

namespace velmora {

namespace {

constexpr size_t kMaxUnitBytes = 1023;

// The default line-head and line-end sets: ASCII for every encoding, the wide punctuation of Shift_JIS
// and UTF-8 games in each game's own bytes.
const char* const kHeadAscii[] = {"!", "?", "%", ")", "]", "}", ",", ".", ":", ";"};
const char* const kFootAscii[] = {"(", "[", "{"};
const char* const kHeadWideUtf8[] = {"、", "。", "，", "．", "・", "：", "；", "！",
                                     "？", "」", "』", "）", "｝", "〕", "］", "】"};
const char* const kFootWideUtf8[] = {"「", "『", "（", "｛", "〔", "［", "【"};
const char* const kHeadWideSjis[] = {"\x81\x41", "\x81\x42", "\x81\x43", "\x81\x44", "\x81\x45", "\x81\x46",
                                     "\x81\x47", "\x81\x49", "\x81\x48", "\x81\x76", "\x81\x78", "\x81\x6A",
                                     "\x81\x70", "\x81\x6C", "\x81\x6E", "\x81\x7A"};
const char* const kFootWideSjis[] = {"\x81\x75", "\x81\x77", "\x81\x69", "\x81\x6F",
                                     "\x81\x6B", "\x81\x6D", "\x81\x79"};

template <size_t N>
void addAll(std::unordered_set<std::string>& set, const char* const (&items)[N]) {
    for (const char* item : items) {
        set.insert(item);
    }
}

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Stacks the block's bands from the top: ruby size, top space, ruby shadow, ruby outline on both
// sides, middle space, base size, shadow, outline on both sides, bottom space. With the defaults
// (size 24, ruby size 8, everything else 0) a block is 32 high. A negative size counts by its
// magnitude, and a negative ruby size or extent counts as 0.
float blockHeightOf(const CTextLayerProperty& style) {
    return textExtent(style.rubysize) + style.spacetop + textExtent(style.rubyshadow) +
           2.0f * textExtent(style.rubyoutline) + style.spacemiddle +
           static_cast<float>(textSizeMagnitude(style.size)) + textExtent(style.shadow) +
           2.0f * textExtent(style.outline) + style.spacebottom;
}

// Chooses the style's font on the renderer when it is not the current one; true on failure.
bool selectFont(CFontRenderer& renderer, const std::string& face, int32_t size, int32_t style) {
    const bool bold = (style & kTextStyleBold) != 0;
    const bool italic = (style & kTextStyleItalic) != 0;
    // The face, size, bold and italic already match and a font is loaded, so the renderer is not
    // touched and the call counts as success.
    if (renderer.getFace() == face && renderer.getSize() == size &&
        ((renderer.flags & kGlyphBold) != 0) == bold && ((renderer.flags & kGlyphItalic) != 0) == italic &&
        renderer.getCurrentFont() != nullptr) {
        return false;
    }
    // A false from setFont is not reported as a failure, so makeChars goes on with whatever font
    // the renderer already holds.
    if (!renderer.setFont(face, size, bold, italic)) {
        return false;
    }
    // A face no source knows loses no text: the font that drew before goes on drawing, and a layer that
    // never drew takes the default face's stand-in.
    return renderer.getCurrentFont() == nullptr && renderer.openFallback(size, bold, italic);
}

// A run of characters as wide as the sum of their widths, less the spacing after the last one.
float netWidth(float sum, size_t count, int32_t kerning) {
    // With kerning 2, three characters whose widths sum to 78 have a net width of 76. An empty run
    // keeps its sum.
    return count == 0 ? sum : sum - static_cast<float>(kerning);
}

// A block is as wide as its text, or as its ruby when that is the wider run.
float blockWidthOf(float textSum, size_t textCount, float rubySum, size_t rubyCount,
                   const CTextLayerProperty& style) {
    // The net widths decide which run is wider, but the raw sum of that run is returned. A tie
    // goes to the text. For example, text summing to 48 over ruby summing to 40 gives 48.
    return netWidth(rubySum, rubyCount, style.rubykerning) <= netWidth(textSum, textCount, style.kerning)
               ? textSum
               : rubySum;
}

// The ruby of a word broken into pieces is shared out in proportion to the base characters: the piece that
// starts at base character i starts at this ruby character.
size_t rubyShareAt(size_t i, size_t textCount, size_t rubyCount) {
    // Integer division rounds down. With 4 base and 6 ruby characters, a piece starting at base 2
    // starts at ruby 3, and i equal to textCount gives rubyCount, so the last piece ends with the
    // whole ruby. Callers only pass textCount of at least 1.
    return rubyCount * i / textCount;
}

// Lays characters side by side from 0, or spread with equal gaps over a wider run.
void spread(std::vector<std::unique_ptr<CTextLayer::COneChar>>& chars, float netWidth, float overWidth) {
    if (chars.empty()) {
        return;
    }
    // The run is already the wider one, so its characters abut from x 0.
    if (netWidth >= overWidth) {
        float x = 0;
        for (auto& c : chars) {
            c->x = x;
            x += c->width;
        }
        return;
    }
    // The slack is cut into count + 1 equal gaps, so one gap also falls before the first and after
    // the last character. For example, two characters of net width 20 spread over 50 get gaps of
    // 10, and the first stands at x 10.
    const float gap = (overWidth - netWidth) / static_cast<float>(chars.size() + 1);
    float x = gap;
    for (auto& c : chars) {
        c->x = x;
        x += c->width + gap;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Blocks

CTextLayer::COneBlock::COneBlock(CTextLayer& owner, const std::string& text, const std::string& ruby) {
    // The style and entire values are copied now, so a later style tag does not change a block
    // already made.
    const CProperty& s = owner.property;
    blockAlpha = s.entirealpha;
    blockXScale = s.entirexscale;
    blockYScale = s.entireyscale;
    blockRotate = s.entirerotate;
    style = s.style;

    const std::vector<std::string> chars = owner.splitChars(text);
    // Only one-character units are matched against the rule sets. A unit of several characters
    // never gets prohibition or indent flags.
    if (chars.size() == 1) {
        // The first block after a hard line break gets no prohibition flags, so placeBlock neither
        // pulls it back nor carries it.
        if (!owner.afterLineBreak) {
            if (owner.headProhibited.count(text) != 0) {
                flags |= kBlockHeadProhibited;
            }
            if (owner.footProhibited.count(text) != 0) {
                flags |= kBlockFootProhibited;
            }
        }
        // An opener is tested first, so a character that both opens an indent and closes the
        // innermost one counts as an opener.
        if (owner.indentPairs.count(text) != 0) {
            flags |= kBlockOpensIndent;
        } else if (!owner.indentClosers.empty() && owner.indentClosers.back() == text) {
            flags |= kBlockClosesIndent;
        }
    }

    CFontRenderer& renderer = *owner.fontRenderer;
    auto makeChars = [&](const std::vector<std::string>& list, const std::string& face, int32_t size,
                         int32_t shadow, int32_t outline, bool isRuby,
                         std::vector<std::unique_ptr<COneChar>>& target) {
        float sum = 0;
        // A zero size, an empty list or a font that cannot be selected makes no characters and a
        // sum of 0, so the block's width comes from the other run alone.
        if (size == 0 || list.empty() || selectFont(renderer, face, size, s.style)) {
            return sum;
        }
        renderer.setUnderline((s.style & kTextStyleUnderline) != 0);
        renderer.setStrikeout((s.style & kTextStyleStrikeout) != 0);
        renderer.shadow = shadow;
        renderer.outline = outline;
        for (const std::string& c : list) {
            // A restore pays for the characters it lays out again; past its budget the rest is not laid out.
            if (CRestoreBudget::charge(CRestoreBudget::Memory, CRestoreBudget::kCharacterBytes)) {
                break;
            }
            // decodeChar turns the character's bytes into the code that the glyph renderer draws.
            std::unique_ptr<COneChar> made = owner.createChar(renderer.decodeChar(c), isRuby);
            sum += made->width;
            target.push_back(std::move(made));
        }
        return sum;
    };
    const float tw = makeChars(chars, s.face, s.size, s.shadow, s.outline, false, textChars);
    const float rw = ruby.empty() ? 0.0f
                                  : makeChars(owner.splitChars(ruby), s.rubyface, s.rubysize, s.rubyshadow,
                                              s.rubyoutline, true, rubyChars);
    const float netText = netWidth(tw, textChars.size(), s.kerning);
    const float netRuby = netWidth(rw, rubyChars.size(), s.rubykerning);
    width = blockWidthOf(tw, textChars.size(), rw, rubyChars.size(), s);
    // Both runs are spread over the wider net width, so the narrower run is centred with equal
    // gaps above or below the wider one.
    spread(textChars, netText, std::max(netText, netRuby));
    spread(rubyChars, netRuby, std::max(netText, netRuby));
    height = blockHeightOf(s);
    // Base text sits below the ruby band and ruby sits at the top space. With the defaults the
    // base top is 8.
    const float baseTop = textExtent(s.rubysize) + s.spacetop + textExtent(s.rubyshadow) +
                          2.0f * textExtent(s.rubyoutline) + s.spacemiddle;
    for (auto& c : textChars) {
        c->y = baseTop;
    }
    for (auto& c : rubyChars) {
        c->y = s.spacetop;
    }
}

// ---------------------------------------------------------------------------------------------------
// Lines

void CTextLayer::COneLine::addBlock(std::unique_ptr<COneBlock> block) {
    // The width is the plain sum of the blocks and the height is the tallest block. charCount
    // counts only base characters, not ruby.
    width += block->width;
    height = std::max(height, block->height);
    charCount += static_cast<int32_t>(block->textChars.size());
    blocks.push_back(std::move(block));
}

// Returns nullptr on an empty line. The height is recomputed from the blocks left, because a
// maximum cannot be undone, and an emptied line gets height 0.
std::unique_ptr<CTextLayer::COneBlock> CTextLayer::COneLine::popLastBlock() {
    if (blocks.empty()) {
        return nullptr;
    }
    std::unique_ptr<COneBlock> block = std::move(blocks.back());
    blocks.pop_back();
    width -= block->width;
    charCount -= static_cast<int32_t>(block->textChars.size());
    height = 0;
    for (const auto& rest : blocks) {
        height = std::max(height, rest->height);
    }
    return block;
}

void CTextLayer::COneLine::layout(const CProperty& property) {
    const float w = property.width;
    int32_t align = property.align;
    // Equalizing needs at least two blocks to put gaps between, so fewer blocks fall back to left
    // alignment.
    if (align == kTextAlignEqualize && blocks.size() < 2) {
        align = kTextAlignLeft;
    }
    // An align value outside the four known ones leaves the block positions as they were.
    if (align >= kTextAlignLeft && align <= kTextAlignEqualize && !blocks.empty()) {
        float x = 0;
        float gap = 0;
        if (align == kTextAlignCenter) {
            x = (w - width) * 0.5f;
        } else if (align == kTextAlignRight) {
            x = w - width;
        } else if (align == kTextAlignEqualize) {
            gap = (w - width) / static_cast<float>(blocks.size() - 1);
        }
        for (auto& block : blocks) {
            block->x = x;
            x += block->width + gap;
        }
    }
    // An empty line takes the current style's block height, so blank lines still move lineTop
    // down.
    if (height == 0) {
        height = blockHeightOf(property);
    }
    for (auto& block : blocks) {
        // Blocks are bottom-aligned within the line, so a shorter block sits on the line's base.
        block->y = height - block->height;
    }
    if (property.vertical) {
        setRotate(90.0f);
    }
}

// This reads the line's left and top, so it must run after finalizeLayout sets them. Each block's
// anchor is set to the text-wide anchor point in the block's own coordinates, so every block
// shares that one point.
void CTextLayer::COneLine::applyLayout(const CProperty& property) {
    anchorX = property.left - left;
    anchorY = property.top - top;
    for (auto& block : blocks) {
        block->setAnchorX(property.entireanchorx - block->x);
        block->setAnchorY(property.entireanchory - (top - property.top) - block->y);
        block->applyPosition();
    }
}

// ---------------------------------------------------------------------------------------------------
// Rules

void CTextLayer::setProhibit(const std::unordered_set<std::string>& head,
                             const std::unordered_set<std::string>& foot) {
    // Both sets are emptied first. A given set replaces the old one whole. An empty one installs
    // the ASCII set, and Shift_JIS and UTF-8 games also get their wide set. The flags of blocks
    // already made are not recomputed.
    headProhibited.clear();
    footProhibited.clear();
    const bool wide = encoding == kEncodingShiftJis || encoding == kEncodingUtf8;
    if (!head.empty()) {
        headProhibited = head;
    } else {
        addAll(headProhibited, kHeadAscii);
        if (wide) {
            encoding == kEncodingUtf8 ? addAll(headProhibited, kHeadWideUtf8)
                                      : addAll(headProhibited, kHeadWideSjis);
        }
    }
    if (!foot.empty()) {
        footProhibited = foot;
    } else {
        addAll(footProhibited, kFootAscii);
        if (wide) {
            encoding == kEncodingUtf8 ? addAll(footProhibited, kFootWideUtf8)
                                      : addAll(footProhibited, kFootWideSjis);
        }
    }
}

// Both kinds go back to the encoding's defaults.
void CTextLayer::resetProhibit() {
    setProhibit({}, {});
}

// These values are only stored. Indents already open stay open until closed.
void CTextLayer::setIndent(const std::unordered_map<std::string, std::string>& pairs, int32_t range,
                           bool logicalRange, bool nest) {
    indentPairs = pairs;
    indentRange = range;
    indentLogicalRange = logicalRange;
    indentNest = nest;
}

void CTextLayer::setWordParts(const std::unordered_set<std::string>& parts) {
    wordParts = parts;
}

// The closers and positions are popped in step. A count larger than the depth stops once they are
// empty, and zero does nothing.
void CTextLayer::popIndent(int32_t count) {
    if (count < 0) {
        indentClosers.clear();
        indentPositions.clear();
        return;
    }
    for (int32_t i = 0; i < count && !indentClosers.empty() && !indentPositions.empty(); ++i) {
        indentClosers.pop_back();
        indentPositions.pop_back();
    }
}

// ---------------------------------------------------------------------------------------------------
// Printing

size_t CTextLayer::unitLengthAt(const char* text) const {
    // The unit starts as one character, as charLengthAt measures it.
    size_t n = charLengthAt(text);
    if (!wordParts.empty()) {
        // When word parts are set, the ASCII-word rule is off: a unit is one character unless it
        // starts with a word part.
        if (wordParts.count(std::string(text, n)) == 0) {
            return n;
        }
        // The run grows while the next character is also a word part, and it never passes
        // kMaxUnitBytes.
        while (text[n] != '\0' && n < kMaxUnitBytes) {
            const size_t next = charLengthAt(text + n);
            if (wordParts.count(std::string(text + n, next)) == 0 || n + next > kMaxUnitBytes) {
                break;
            }
            n += next;
        }
        return n;
    }
    // Without word parts, a multi-byte character or any non-letter is a unit on its own.
    if (n > 1 || !isAsciiLetter(text[0])) {
        return n;
    }
    // Runs of ASCII letters stay together. For example, "Hello, world" cuts into "Hello", ",", " "
    // and "world", and digits are not letters, so "ab12" cuts into "ab", "1" and "2".
    while (n < kMaxUnitBytes && isAsciiLetter(text[n])) {
        ++n;
    }
    return n;
}

int32_t CTextLayer::print(const char* text, const char** rest) {
    const char* p = text;
    while (*p != '\0') {
        // Each unit is printed as its own block with no ruby.
        const size_t n = unitLengthAt(p);
        SPlaced placed;
        const int32_t result = addWord(std::string(p, n), std::string(), &placed);
        // On overflow, placed tells how many bytes of a broken unit are already on the page. A
        // unit that went onto the page in no part leaves textBytes at 0, so rest points at the
        // unit's start.
        if (result < 0) {
            if (rest != nullptr) {
                *rest = p + placed.textBytes;
            }
            return result;
        }
        p += n;
    }
    // This is the layer's whole character count, not the count printed by this call.
    return charCount;
}

std::vector<size_t> CTextLayer::breakPoints(const COneBlock& block, size_t textCount,
                                            size_t rubyCount) const {
    std::vector<size_t> starts;
    // A unit some of whose characters were not made cannot be measured character by character.
    if (textCount < 2 || block.textChars.size() != textCount) {
        return starts;
    }
    // Ruby whose characters were not made (no ruby size, no face) takes no room.
    const bool rubyMeasured = block.rubyChars.size() == rubyCount;
    const auto rubyAt = [&](size_t i) { return rubyShareAt(i, textCount, rubyCount); };
    const float w = property.width;
    size_t first = 0;
    // Pieces are filled greedily. The first character of a piece is always taken (the end > first
    // test), so every piece is at least one character and the loop always advances.
    while (first < textCount) {
        // Summed in the order a block of the piece sums them, so that the piece measures the same there.
        float textSum = 0;
        float rubySum = 0;
        size_t end = first;
        size_t rubyEnd = rubyAt(first);
        while (end < textCount) {
            const float textNext = textSum + block.textChars[end]->width;
            float rubyNext = rubySum;
            size_t r = rubyEnd;
            // The ruby characters shared to the base characters first through end are added to the
            // piece's ruby sum.
            for (; r < rubyAt(end + 1); ++r) {
                rubyNext += rubyMeasured ? block.rubyChars[r]->width : 0.0f;
            }
            // The ruby count feeds netWidth's kerning cut. Unmeasured ruby counts as zero
            // characters.
            const size_t rubyTaken = rubyMeasured ? r - rubyAt(first) : 0;
            // For example, with a width of 100 and five characters 30 wide, the fourth character
            // would make 120, so the pieces are 0 to 2 and 3 to 4, and starts is {3}.
            if (end > first && blockWidthOf(textNext, end + 1 - first, rubyNext, rubyTaken, property) > w) {
                break;
            }
            textSum = textNext;
            rubySum = rubyNext;
            rubyEnd = r;
            ++end;
        }
        if (end < textCount) {
            starts.push_back(end);
        }
        first = end;
    }
    return starts;
}

int32_t CTextLayer::addWord(const std::string& text, const std::string& ruby, SPlaced* placed) {
    // Only a leading line feed is checked. It ends the line, makes no block, and returns
    // charCount.
    if (!text.empty() && text[0] == '\n') {
        newLine(false);
        return charCount;
    }
    return addUnit(text, ruby, placed);
}

int32_t CTextLayer::addUnit(const std::string& text, const std::string& ruby, SPlaced* placed) {
    // charCount is put back to this value whenever the block does not go onto the page or is
    // dropped for pieces.
    const int32_t before = charCount;
    // createBlock reads afterLineBreak, so its value is kept here and restored for the pieces, so
    // that the first piece gets the same treatment the whole unit would have.
    const bool lineStart = afterLineBreak;
    std::unique_ptr<COneBlock> block = createBlock(text, ruby);
    afterLineBreak = false;
    if (block->width > property.width) {
        // Nothing is lost for want of room on a line: the unit goes on over as many lines as it needs.
        const std::vector<std::string> chars = splitChars(text);
        const std::vector<std::string> rubies = splitChars(ruby);
        const std::vector<size_t> starts = breakPoints(*block, chars.size(), rubies.size());
        // starts is empty for a single character or a unit whose characters were not all made.
        // Such a block is placed whole, and placeBlock gives it an empty line.
        if (!starts.empty()) {
            block.reset();
            charCount = before;
            afterLineBreak = lineStart;
            return addPieces(chars, rubies, starts, placed);
        }
        // One character wider than a line stands alone on a line of its own.
    }
    const uint32_t flags = block->flags;
    if (placeBlock(std::move(block))) {
        charCount = before;
        return -2;
    }
    // An opener opens an indent only when none is open or nesting is allowed.
    if ((flags & kBlockOpensIndent) != 0 && (indentClosers.empty() || indentNest)) {
        // indentRange limits how far into the line an opener may stand. The count includes the
        // opener itself, and with a logical range it adds the lines before this one that were
        // continued by a wrap. With a range of 3, an opener that is the fourth character opens
        // nothing.
        if (indentRange != 0) {
            size_t index = static_cast<size_t>(currentLine);
            int32_t n = lines[index]->charCount;
            if (indentLogicalRange) {
                while (index > 0 && lines[index]->continued) {
                    --index;
                    n += lines[index]->charCount;
                }
            }
            if (n > indentRange) {
                return charCount;
            }
        }
        // The indent position is the line width just after the opener, so wrapped lines start
        // under the character that follows it.
        indentPositions.push_back(lines.back()->width);
        auto partner = indentPairs.find(text);
        indentClosers.push_back(partner != indentPairs.end() ? partner->second : std::string());
    } else if ((flags & kBlockClosesIndent) != 0) {
        popIndent(1);
    }
    return charCount;
}

// Each piece goes through addUnit. A piece fits a line or is a single character, so it does not
// break again.
int32_t CTextLayer::addPieces(const std::vector<std::string>& chars, const std::vector<std::string>& rubies,
                              const std::vector<size_t>& starts, SPlaced* placed) {
    const auto join = [](const std::vector<std::string>& list, size_t from, size_t to) {
        std::string joined;
        for (size_t i = from; i < to; ++i) {
            joined += list[i];
        }
        return joined;
    };
    const auto rubyAt = [&](size_t i) { return rubyShareAt(i, chars.size(), rubies.size()); };
    SPlaced done;
    size_t first = 0;
    for (size_t k = 0; k <= starts.size(); ++k) {
        const size_t end = k < starts.size() ? starts[k] : chars.size();
        const std::string text = join(chars, first, end);
        const std::string ruby = join(rubies, rubyAt(first), rubyAt(end));
        const int32_t result = addUnit(text, ruby, nullptr);
        if (result < 0) {
            if (placed != nullptr) {
                *placed = done;
            }
            return result;
        }
        // Only pieces already placed are counted, so on overflow the caller learns exactly what
        // reached the page. On success placed is left as it was.
        done.textBytes += text.size();
        done.rubyBytes += ruby.size();
        first = end;
    }
    return charCount;
}

// Callers check first that an indent is open, because back() needs one. The spacer has no
// characters, so it adds no charCount, and its height comes from the current style.
std::unique_ptr<CTextLayer::COneBlock> CTextLayer::makeIndentSpacer() {
    std::unique_ptr<COneBlock> spacer = createBlock(std::string(), std::string());
    spacer->width = indentPositions.back();
    return spacer;
}

// The finished line is laid out before the next one starts, so its height (blank lines included)
// moves lineTop.
void CTextLayer::startNextLine(bool continued) {
    COneLine& line = *lines[static_cast<size_t>(currentLine)];
    line.layout(property);
    lineTop += line.height;
    ++currentLine;
    lines.push_back(createLine());
    lines.back()->continued = continued;
}

bool CTextLayer::placeBlock(std::unique_ptr<COneBlock> block) {
    // Any placement makes the next finalizeLayout lay the text out again.
    layoutFinalized = false;
    COneLine& line = *lines[static_cast<size_t>(currentLine)];
    const float w = property.width;
    const float h = property.height;
    // A block wider than a line (one character that cannot be broken) is taken by an empty line.
    if (line.width + block->width <= w || line.blocks.empty()) {
        // The block would pass the bottom of the text area. Returning true drops it, and the line
        // is left unchanged.
        if (lineTop + block->height > h) {
            return true;
        }
        // A head-prohibited block that would open a blank line takes the previous line's last
        // block down with it, but only when the previous line keeps at least one block.
        if (currentLine != 0 && (block->flags & kBlockHeadProhibited) != 0 && line.isBlank() &&
            lines[static_cast<size_t>(currentLine) - 1]->blocks.size() >= 2) {
            COneLine& previous = *lines[static_cast<size_t>(currentLine) - 1];
            // The block pulled down must fit too, or it would be lost with the overflow.
            if (lineTop + previous.blocks.back()->height > h) {
                return true;
            }
            // The flag is set before the two placements below. The next block that goes onto a
            // line through the plain path clears it again.
            pulledBack = true;
            placeBlock(previous.popLastBlock());
            // The previous line has shrunk, so its alignment is recomputed.
            previous.layout(property);
            return placeBlock(std::move(block));
        }
        pulledBack = false;
        line.addBlock(std::move(block));
        return false;
    }
    // With hanging on, a head-prohibited block may stand past the line end, unless the line
    // already overhangs or a pull-back is under way.
    if ((block->flags & kBlockHeadProhibited) != 0 && property.hung && !pulledBack && line.width <= w) {
        line.addBlock(std::move(block));
        return false;
    }

    // Wrap. Whether the next line can hold the block and what it carries is known before anything moves,
    // so an overflow leaves the line as it was.
    size_t carried = 0;
    float carriedHeight = 0;
    // Trailing foot-prohibited blocks are carried to the next line with the new block, but at
    // least one block always stays behind.
    while (line.blocks.size() - carried >= 2 &&
           (line.blocks[line.blocks.size() - 1 - carried]->flags & kBlockFootProhibited) != 0) {
        carriedHeight = std::max(carriedHeight, line.blocks[line.blocks.size() - 1 - carried]->height);
        ++carried;
    }
    float remaining = 0;
    for (size_t i = 0; i + carried < line.blocks.size(); ++i) {
        remaining = std::max(remaining, line.blocks[i]->height);
    }
    if (remaining == 0) {
        remaining = blockHeightOf(property);
    }
    // The check uses the height the line will have once the carried blocks leave. For example,
    // with a lineTop of 448, a remaining height of 32, a block 32 high and an area 480 high, the
    // total is 512, which overflows without moving anything.
    if (lineTop + remaining + std::max(carriedHeight, block->height) > h) {
        return true;
    }
    std::vector<std::unique_ptr<COneBlock>> aside;
    for (size_t i = 0; i < carried; ++i) {
        // The blocks are popped from the back, so each one is inserted at the front to keep the
        // original order.
        aside.insert(aside.begin(), line.popLastBlock());
    }
    startNextLine(true);
    // If the indent spacer and the new block would not fit side by side, only the innermost indent
    // closes instead of adding the spacer.
    if (!indentPositions.empty()) {
        if (w < indentPositions.back() + block->width) {
            popIndent(1);
        } else {
            lines.back()->addBlock(makeIndentSpacer());
        }
    }
    // Carried blocks are placed before the new block, so they stay in front of it.
    for (auto& item : aside) {
        placeBlock(std::move(item));
    }
    return placeBlock(std::move(block));
}

void CTextLayer::newLine(bool omitBlankLine) {
    COneLine& line = *lines[static_cast<size_t>(currentLine)];
    // A blank line is reused rather than followed by another one. Clearing continued makes it
    // count as the start of a paragraph for the logical indent range.
    if (omitBlankLine && line.isBlank()) {
        line.continued = false;
        return;
    }
    layoutFinalized = false;
    // The next block made gets no prohibition flags, so it is never pulled back across this break.
    afterLineBreak = true;
    startNextLine(false);
    // A hard break does not close open indents; the new line starts at the innermost indent
    // position.
    if (!indentPositions.empty()) {
        lines.back()->addBlock(makeIndentSpacer());
    }
}

void CTextLayer::finalizeLayout() {
    if (layoutFinalized) {
        return;
    }
    // Only the current line still needs laying out, because startNextLine laid out every earlier
    // line.
    COneLine& current = *lines[static_cast<size_t>(currentLine)];
    if (!current.blocks.empty()) {
        current.layout(property);
    }
    // s accumulates the height of the text and m the widest line.
    float s = 0;
    float m = 0;
    for (auto& line : lines) {
        line->setLeft(property.left);
        line->setTop(property.top + s);
        m = std::max(m, line->width);
        s += line->height;
    }
    if (property.anchorcenter) {
        const float w = property.width;
        // With a widest line of 400 and a width of 640, left alignment anchors x at 200, right
        // alignment at 440, and centring or equalizing at 320. The anchor y is half the text's
        // height. Any values set for these fields before are overwritten here.
        property.entireanchorx = property.align == kTextAlignLeft
                                     ? m * 0.5f
                                     : (property.align == kTextAlignRight ? w - m * 0.5f : w * 0.5f);
        property.entireanchory = s * 0.5f;
    }
    // This runs after every line's left and top are set, because applyLayout reads them.
    for (auto& line : lines) {
        line->applyLayout(property);
    }
    layoutFinalized = true;
}

}  // namespace velmora
