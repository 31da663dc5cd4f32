/*
 * Builds a message layer's text as a three-level display tree and draws it: the layer owns lines,
 * lines own blocks, and blocks own their text characters, their ruby characters and at most one
 * click-wait glyph. A character gets its own surface layer only when the font renderer gives it a
 * page. Update, draw, bounds and outline walk down this tree with a combined matrix, and change
 * flags are ORed up from the children. Layout is finalized lazily on each update, draw, bounds or
 * outline query. Lines of a page being cleared wait in fadingLines beside the current lines until
 * their clear tweens are finished.
 */
#include "text/CTextLayer.h"

#include <cmath>
#include <utility>

#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"
#include "graphics/layer/CLayerSet.h"
#include "graphics/tween/ITween.h"
#include "graphics/tween/TweenRegistry.h"

namespace velmora {

namespace {

// Children's change bits, or their clearing, over a list of owned objects.
template <typename List>
unsigned childChanges(const List& list) {
    // ORs the change bits of every child, so a change anywhere below shows at the parent.
    unsigned flags = 0;
    for (const auto& item : list) {
        flags |= item->getChangeFlags();
    }
    return flags;
}

template <typename List>
void clearChildren(const List& list) {
    for (const auto& item : list) {
        item->clearChangeFlags();
    }
}

// An owned clone of the same class.
template <typename T>
std::unique_ptr<T> cloneOwned(const T& object) {
    // The cast recovers the concrete type that each class's clone override makes.
    std::unique_ptr<IDisplayObject> copy = object.clone(true);
    return std::unique_ptr<T>(dynamic_cast<T*>(copy.release()));
}

// A caller passes localApplied true when it has already folded this object's own transform into
// matrix. The children here are always called with false, so each adds its own.
CMatrix2D withLocal(const CDisplayObject& object, const CMatrix2D& matrix, bool localApplied) {
    CMatrix2D combined = matrix;
    if (!localApplied) {
        object.applyLocalTransform(combined);
    }
    return combined;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Characters

CTextLayer::COneChar::COneChar(CTextLayer& owner, int code, bool ruby) {
    // order is the layer's running character count at creation, so every character, text or ruby,
    // gets a sequential index. Reveal ordering and getFirstCharIndex and getLastCharIndex rely on
    // this index. The count is raised only at the end of the constructor.
    const CProperty& style = owner.property;
    order = owner.charCount;
    charAlpha = style.alpha;
    charXScale = style.xscale;
    charYScale = style.yscale;
    charRotate = style.rotate;
    CFontRenderer::CCharSurface cell;
    owner.fontRenderer->renderChar(cell, code, style.color, style.shadowcolor, style.outlinecolor);
    // There is no layer without a page or a graphics renderer. Such a character draws nothing but
    // still takes its order and its width.
    if (cell.page != nullptr && owner.graphicsRenderer != nullptr) {
        layer = owner.graphicsRenderer->createLayer();
        layer->setSurface(cell.page);
        layer->setLeft(cell.offsetX);
        layer->setTop(cell.offsetY);
        layer->setClipRect(cell.cell);
        layer->setLayerMode(style.layermode);
        // Anchoring at the layer's centre makes scale and rotate tweens turn about the glyph's
        // middle and not its corner.
        setAnchorX(layer->getWidth() * 0.5f);
        setAnchorY(layer->getHeight() * 0.5f);
    }
    // Kerning is added only to a positive advance; with no advance the width keeps its default.
    if (cell.advance > 0) {
        width = cell.advance + (ruby ? style.rubykerning : style.kerning);
    }
    ++owner.charCount;
}

// Copies the display state and the laid-out values, and clones the source's surface layer with its
// state; a source without a layer leaves the copy without one.
void CTextLayer::COneChar::copyChar(const COneChar& other) {
    copy(other);
    order = other.order;
    x = other.x;
    y = other.y;
    width = other.width;
    charAlpha = other.charAlpha;
    charXScale = other.charXScale;
    charYScale = other.charYScale;
    charRotate = other.charRotate;
    if (other.layer != nullptr) {
        layer = cloneAs<ILayer>(*other.layer, true);
    }
}

// clone(false) gives a blank character with no layer and default values.
std::unique_ptr<IDisplayObject> CTextLayer::COneChar::clone(bool copyState) const {
    auto copyOf = std::make_unique<COneChar>();
    if (copyState) {
        copyOf->copyChar(*this);
    }
    return copyOf;
}

// A change in the character's surface layer counts as a change of the character.
unsigned CTextLayer::COneChar::getChangeFlags() const {
    return CDisplayObject::getChangeFlags() | (layer != nullptr ? layer->getChangeFlags() : 0u);
}

void CTextLayer::COneChar::clearChangeFlags() {
    CDisplayObject::clearChangeFlags();
    if (layer != nullptr) {
        layer->clearChangeFlags();
    }
}

void CTextLayer::COneChar::addBounds(TRect<float>& bounds, const CMatrix2D& matrix, bool localApplied) const {
    if (layer != nullptr) {
        layer->addBounds(bounds, withLocal(*this, matrix, localApplied), false);
    }
}

void CTextLayer::COneChar::addOutline(std::vector<SPolygon>& outlines, const CMatrix2D& matrix,
                                      bool localApplied) const {
    if (layer != nullptr) {
        layer->addOutline(outlines, withLocal(*this, matrix, localApplied), false);
    }
}

void CTextLayer::COneChar::onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned) {
    if (layer != nullptr) {
        layer->update(world, combinedAlpha);
    }
}

void CTextLayer::COneChar::onDraw(const CMatrix2D& world, float combinedAlpha, unsigned) {
    if (layer != nullptr) {
        layer->draw(world, combinedAlpha);
    }
}

// Writes the laid-out position and style through the setters, unlike the block, which writes its
// fields directly.
void CTextLayer::COneChar::applyPosition() {
    setLeft(x);
    setTop(y);
    setAlpha(charAlpha);
    setXScale(charXScale);
    setYScale(charYScale);
    setRotate(charRotate);
}

// ---------------------------------------------------------------------------------------------------
// Blocks

std::unique_ptr<IDisplayObject> CTextLayer::COneBlock::clone(bool copyState) const {
    // Copies the geometry, flags and style, deep-clones every text and ruby character, and clones
    // the glyph with its state.
    auto copyOf = std::make_unique<COneBlock>();
    if (!copyState) {
        return copyOf;
    }
    copyOf->copy(*this);
    copyOf->width = width;
    copyOf->height = height;
    copyOf->x = x;
    copyOf->y = y;
    copyOf->flags = flags;
    copyOf->blockAlpha = blockAlpha;
    copyOf->blockXScale = blockXScale;
    copyOf->blockYScale = blockYScale;
    copyOf->blockRotate = blockRotate;
    copyOf->style = style;
    // One loop covers both lists; the target list is picked by comparing the source list's
    // address.
    for (const auto* list : {&textChars, &rubyChars}) {
        auto& target = list == &textChars ? copyOf->textChars : copyOf->rubyChars;
        for (const auto& character : *list) {
            target.push_back(cloneOwned(*character));
        }
    }
    if (glyph != nullptr) {
        copyOf->glyph = glyph->clone(true);
    }
    return copyOf;
}

unsigned CTextLayer::COneBlock::getChangeFlags() const {
    return CDisplayObject::getChangeFlags() | childChanges(textChars) | childChanges(rubyChars);
}

void CTextLayer::COneBlock::clearChangeFlags() {
    CDisplayObject::clearChangeFlags();
    clearChildren(textChars);
    clearChildren(rubyChars);
    if (glyph != nullptr) {
        glyph->clearChangeFlags();
    }
}

void CTextLayer::COneBlock::addBounds(TRect<float>& bounds, const CMatrix2D& matrix,
                                      bool localApplied) const {
    const CMatrix2D combined = withLocal(*this, matrix, localApplied);
    CDisplayObject::addBounds(bounds, combined, true);
    for (const auto* list : {&textChars, &rubyChars}) {
        for (const auto& character : *list) {
            character->addBounds(bounds, combined, false);
        }
    }
}

void CTextLayer::COneBlock::addOutline(std::vector<SPolygon>& outlines, const CMatrix2D& matrix,
                                       bool localApplied) const {
    const CMatrix2D combined = withLocal(*this, matrix, localApplied);
    CDisplayObject::addOutline(outlines, combined, true);
    for (const auto* list : {&textChars, &rubyChars}) {
        for (const auto& character : *list) {
            character->addOutline(outlines, combined, false);
        }
    }
}

// Ruby characters are updated and drawn before the base text, and the glyph comes last, so the
// glyph sits above the text. The glyph is held in a local shared pointer, so it stays alive for
// the whole call even if the block's glyph is replaced meanwhile.
void CTextLayer::COneBlock::onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned) {
    for (const auto& character : rubyChars) {
        character->update(world, combinedAlpha);
    }
    for (const auto& character : textChars) {
        character->update(world, combinedAlpha);
    }
    if (const std::shared_ptr<IDisplayObject> held = glyph) {
        held->update(world, combinedAlpha);
    }
}

void CTextLayer::COneBlock::onDraw(const CMatrix2D& world, float combinedAlpha, unsigned) {
    for (const auto& character : rubyChars) {
        character->draw(world, combinedAlpha);
    }
    for (const auto& character : textChars) {
        character->draw(world, combinedAlpha);
    }
    if (const std::shared_ptr<IDisplayObject> held = glyph) {
        held->draw(world, combinedAlpha);
    }
}

void CTextLayer::COneBlock::applyPosition() {
    // Written without change bits: the anchor set just before by the line carries them.
    left = x;
    top = y;
    alpha = blockAlpha;
    xScale = blockXScale;
    yScale = blockYScale;
    rotate = blockRotate;
    for (const auto& character : textChars) {
        character->applyPosition();
    }
    for (const auto& character : rubyChars) {
        character->applyPosition();
    }
}

// When placed at the line start, the glyph sits at the block's left edge, one block-height down,
// which is where the next row starts. Otherwise it sits just past the block's width on the block's
// own row.
void CTextLayer::COneBlock::attachGlyph(std::shared_ptr<IDisplayObject> value, bool atLineStart) {
    glyph = std::move(value);
    if (glyph == nullptr) {
        return;
    }
    if (atLineStart) {
        glyph->setLeft(0.0f);
        glyph->setTop(height);
    } else {
        glyph->setLeft(width);
        glyph->setTop(0.0f);
    }
}

// An empty block, such as a spacer, reports 0.
int32_t CTextLayer::COneBlock::getFirstCharIndex() const {
    return textChars.empty() ? 0 : textChars.front()->order;
}

int32_t CTextLayer::COneBlock::getLastCharIndex() const {
    if (textChars.empty()) {
        return 0;
    }
    // The last ruby character's order is used when the block has ruby. A block without text
    // reports 0 even if it has ruby.
    return rubyChars.empty() ? textChars.back()->order : rubyChars.back()->order;
}

// ---------------------------------------------------------------------------------------------------
// Lines

std::unique_ptr<IDisplayObject> CTextLayer::COneLine::clone(bool copyState) const {
    // Copies the line's own sizes, count and continued flag, and deep-clones every block.
    auto copyOf = std::make_unique<COneLine>();
    if (!copyState) {
        return copyOf;
    }
    copyOf->copy(*this);
    copyOf->width = width;
    copyOf->height = height;
    copyOf->charCount = charCount;
    copyOf->continued = continued;
    for (const auto& block : blocks) {
        copyOf->blocks.push_back(cloneOwned(*block));
    }
    return copyOf;
}

unsigned CTextLayer::COneLine::getChangeFlags() const {
    return CDisplayObject::getChangeFlags() | childChanges(blocks);
}

void CTextLayer::COneLine::clearChangeFlags() {
    CDisplayObject::clearChangeFlags();
    clearChildren(blocks);
}

void CTextLayer::COneLine::addBounds(TRect<float>& bounds, const CMatrix2D& matrix, bool localApplied) const {
    const CMatrix2D combined = withLocal(*this, matrix, localApplied);
    for (const auto& block : blocks) {
        block->addBounds(bounds, combined, false);
    }
}

void CTextLayer::COneLine::addOutline(std::vector<SPolygon>& outlines, const CMatrix2D& matrix,
                                      bool localApplied) const {
    const CMatrix2D combined = withLocal(*this, matrix, localApplied);
    for (const auto& block : blocks) {
        block->addOutline(outlines, combined, false);
    }
}

void CTextLayer::COneLine::onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned) {
    for (const auto& block : blocks) {
        block->update(world, combinedAlpha);
    }
}

void CTextLayer::COneLine::onDraw(const CMatrix2D& world, float combinedAlpha, unsigned) {
    for (const auto& block : blocks) {
        block->draw(world, combinedAlpha);
    }
}

// A line is blank when it has no blocks, or has a single block that holds no characters, such as a
// lone spacer; a glyph on that block does not count.
bool CTextLayer::COneLine::isBlank() const {
    if (blocks.empty()) {
        return true;
    }
    return blocks.size() == 1 && blocks[0]->textChars.empty() && blocks[0]->rubyChars.empty();
}

// ---------------------------------------------------------------------------------------------------
// The layer

CTextLayer::CTextLayer() : CLayer(nullptr) {}

CTextLayer::CTextLayer(std::shared_ptr<CFontRenderer> fonts, std::shared_ptr<IGraphicsRenderer> graphics)
    : CLayer(nullptr), fontRenderer(std::move(fonts)), graphicsRenderer(std::move(graphics)) {
    // In UTF-8 mode the default face is converted from Shift_JIS, and the ruby face follows it.
    encoding = g_textEncoding;
    if (encoding == kEncodingUtf8) {
        property.face = shiftJisToUtf8(property.face);
        property.rubyface = property.face;
    }
    // The first empty line is made here, because getTextHeight, getLastLineWidth and attachGlyph
    // index lines without checking for an empty list.
    lines.push_back(createLine());
    setProhibit({}, {});
}

// Running tweens are driven to their end while the characters they move still exist.
CTextLayer::~CTextLayer() {
    finishAll(appearTweens);
    finishAll(clearTweens);
}

// Copies the renderers, style, encoding, and the line-break and indent settings, but no text or
// progress.
void CTextLayer::copyTextSettings(const CTextLayer& other) {
    CLayer::copy(other);
    // The copied lines bring what their passes left to clear.
    childrenPassed = true;
    fontRenderer = other.fontRenderer;
    graphicsRenderer = other.graphicsRenderer;
    property = other.property;
    encoding = other.encoding;
    headProhibited = other.headProhibited;
    footProhibited = other.footProhibited;
    indentPairs = other.indentPairs;
    wordParts = other.wordParts;
    indentRange = other.indentRange;
    indentLogicalRange = other.indentLogicalRange;
    indentNest = other.indentNest;
}

// Also copies reveal progress and the tween id sets, and deep-clones the current and fading lines
// so the copy owns its own characters.
void CTextLayer::copyText(const CTextLayer& other) {
    copyTextSettings(other);
    layoutFinalized = other.layoutFinalized;
    afterLineBreak = other.afterLineBreak;
    pulledBack = other.pulledBack;
    indentClosers = other.indentClosers;
    indentPositions = other.indentPositions;
    currentLine = other.currentLine;
    lineTop = other.lineTop;
    charCount = other.charCount;
    shownCount = other.shownCount;
    appearTweens = other.appearTweens;
    clearTweens = other.clearTweens;
    lines.clear();
    fadingLines.clear();
    for (const auto& line : other.lines) {
        lines.push_back(cloneOwned(*line));
    }
    for (const auto& line : other.fadingLines) {
        fadingLines.push_back(cloneOwned(*line));
    }
}

std::unique_ptr<IDisplayObject> CTextLayer::clone(bool copyState) const {
    std::unique_ptr<CTextLayer> copyOf(new CTextLayer());
    if (copyState) {
        copyOf->copyText(*this);
        // The running tweens move the source's characters, not the copy's.
        copyOf->appearTweens.clear();
        copyOf->clearTweens.clear();
    }
    return copyOf;
}

unsigned CTextLayer::getChangeFlags() const {
    return CDisplayObject::getChangeFlags() | childChanges(lines);
}

void CTextLayer::clearChangeFlags() {
    CDisplayObject::clearChangeFlags();
    // What the characters took from their flags they took in a pass, and their passes run only from this
    // layer's: without one since the last clear there is nothing of theirs to clear. A waiting game's
    // frames clear every message layer more than once (once per page that holds it) and pass over it once.
    if (!childrenPassed) {
        return;
    }
    childrenPassed = false;
    clearChildren(lines);
    clearChildren(fadingLines);
}

void CTextLayer::addBounds(TRect<float>& bounds, const CMatrix2D& matrix, bool localApplied) const {
    // Bounds must reflect the laid-out text, so layout is forced from this const query. Only
    // current lines count; fading lines do not add bounds.
    const_cast<CTextLayer*>(this)->finalizeLayout();
    const CMatrix2D combined = withLocal(*this, matrix, localApplied);
    for (const auto& line : lines) {
        line->addBounds(bounds, combined, false);
    }
}

void CTextLayer::addOutline(std::vector<SPolygon>& outlines, const CMatrix2D& matrix,
                            bool localApplied) const {
    const_cast<CTextLayer*>(this)->finalizeLayout();
    const CMatrix2D combined = withLocal(*this, matrix, localApplied);
    for (const auto& line : lines) {
        line->addOutline(outlines, combined, false);
    }
}

void CTextLayer::onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned) {
    // Marks the pass, so the next clearChangeFlags also clears the children. Fading lines go
    // first, so the new page lands above them.
    childrenPassed = true;
    finalizeLayout();
    for (const auto& line : fadingLines) {
        line->update(world, combinedAlpha);
    }
    for (const auto& line : lines) {
        line->update(world, combinedAlpha);
    }
}

void CTextLayer::onDraw(const CMatrix2D& world, float combinedAlpha, unsigned) {
    childrenPassed = true;
    finalizeLayout();
    // An invisible layer still finalizes layout and marks the pass but draws nothing; its update
    // still ran.
    if (!property.visible) {
        return;
    }
    for (const auto& line : fadingLines) {
        line->draw(world, combinedAlpha);
    }
    for (const auto& line : lines) {
        line->draw(world, combinedAlpha);
    }
}

float CTextLayer::getMaxLineWidth() const {
    float widest = 0;
    // Only lines up to currentLine count, and the loop stays within lines.size().
    for (int32_t i = 0; i <= currentLine && static_cast<size_t>(i) < lines.size(); ++i) {
        widest = std::max(widest, lines[static_cast<size_t>(i)]->width);
    }
    return widest;
}

float CTextLayer::getTextHeight() const {
    const COneLine& line = *lines[static_cast<size_t>(currentLine)];
    // The current line's height counts only once the line holds a character. For example, with
    // lineTop 48 and a line height of 24, a line with 3 characters gives 72, and an empty line
    // gives 48.
    return line.charCount > 0 ? lineTop + line.height : lineTop;
}

float CTextLayer::getLastLineWidth() const {
    return lines.back()->width;
}

void CTextLayer::setEncoding(int32_t value) {
    encoding = value;
    if (fontRenderer != nullptr) {
        // The font renderer follows the new encoding, and the prohibition lists are rebuilt for
        // it.
        fontRenderer->setEncoding(value);
    }
    resetProhibit();
}

size_t CTextLayer::charLengthAt(const char* text) const {
    return getCharacterLengthAt(text, encoding);
}

std::vector<std::string> CTextLayer::splitChars(const std::string& text) const {
    std::vector<std::string> result;
    const char* p = text.c_str();
    // Splits by each character's byte length in the layer's encoding and stops at the first NUL.
    while (*p != '\0') {
        const size_t n = charLengthAt(p);
        result.emplace_back(p, n);
        p += n;
    }
    return result;
}

std::unique_ptr<CTextLayer::COneLine> CTextLayer::createLine() {
    return std::make_unique<COneLine>();
}

std::unique_ptr<CTextLayer::COneBlock> CTextLayer::createBlock(const std::string& text,
                                                               const std::string& ruby) {
    return std::make_unique<COneBlock>(*this, text, ruby);
}

std::unique_ptr<CTextLayer::COneChar> CTextLayer::createChar(int code, bool ruby) {
    return std::make_unique<COneChar>(*this, code, ruby);
}

bool CTextLayer::anyRunning(const std::unordered_set<int>& ids) {
    for (int id : ids) {
        // An id counts as running while the registry still finds it; ids that are not positive
        // come from tweens that never started.
        if (id > 0 && findTween(id) != nullptr) {
            return true;
        }
    }
    return false;
}

void CTextLayer::finishAll(std::unordered_set<int>& ids) {
    // A finish function may start tweens of its own; the set is taken first.
    const std::unordered_set<int> running = std::move(ids);
    // A moved-from set is only valid and unspecified, so it is cleared explicitly before any
    // finish function can add to it.
    ids.clear();
    for (int id : running) {
        if (id > 0) {
            if (ITween* tween = findTween(id)) {
                tween->finish();
            }
        }
    }
}

bool CTextLayer::isAppearTweenDone() const {
    return !anyRunning(appearTweens);
}

bool CTextLayer::isClearTweenDone() const {
    return !anyRunning(clearTweens);
}

}  // namespace velmora
