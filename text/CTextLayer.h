#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "graphics/display/CDisplayObject.h"
#include "graphics/layer/CLayer.h"
#include "text/CFontRenderer.h"
#include "text/CTextLayerProperty.h"
#include "text/CTextTweenInfo.h"

namespace velmora {

// A message layer's text. It owns no image: printed text is kept as lines of unbreakable blocks of
// characters, each character a display object showing its cell of a shared glyph atlas page through a
// small layer, so that text tweens can move, fade, scale and turn every character on its own. The layer
// tree draws this small tree.
//
// Files: CTextLayer.cpp (the tree: construction, clone, update, draw, change bits), CTextLayout.cpp
// (blocks, placing, line breaking, finalizing), CTextAppearance.cpp (appear and clear tweens, the
// click-wait glyph).
class CTextLayer : public CLayer {
public:
    using CProperty = CTextLayerProperty;
    using CTweenInfo = CTextTweenInfo;
    using TweenList = std::vector<CTweenInfo>;

    enum EBlockFlag : uint32_t {
        kBlockHeadProhibited = 1,
        kBlockFootProhibited = 2,
        kBlockOpensIndent = 4,
        kBlockClosesIndent = 8,
    };

    class COneLine : public CDisplayObject {
    public:
        class COneBlock : public CDisplayObject {
        public:
            class COneChar : public CDisplayObject {
            public:
                COneChar() = default;
                // Renders the code with the layer's glyph renderer in its current font and style.
                COneChar(CTextLayer& owner, int code, bool ruby);
                ~COneChar() override = default;

                std::unique_ptr<IDisplayObject> clone(bool copyState) const override;
                float getWidth() const override { return width; }
                unsigned getChangeFlags() const override;
                void addBounds(TRect<float>& bounds, const CMatrix2D& matrix,
                               bool localApplied) const override;
                void addOutline(std::vector<SPolygon>& outlines, const CMatrix2D& matrix,
                                bool localApplied) const override;
                void clearChangeFlags() override;
                void onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;
                void onDraw(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;

                virtual void applyPosition();

                int32_t order = 0;
                float x = 0;
                float y = 0;
                std::shared_ptr<ILayer> layer;
                float width = 0;
                float charAlpha = 1.0f;
                float charXScale = 1.0f;
                float charYScale = 1.0f;
                float charRotate = 0;

            protected:
                void copyChar(const COneChar& other);
            };

            COneBlock() = default;
            // Builds the block's characters from the text and its ruby under the layer's current style.
            COneBlock(CTextLayer& owner, const std::string& text, const std::string& ruby);
            ~COneBlock() override = default;

            std::unique_ptr<IDisplayObject> clone(bool copyState) const override;
            float getWidth() const override { return width; }
            float getHeight() const override { return height; }
            unsigned getChangeFlags() const override;
            void addBounds(TRect<float>& bounds, const CMatrix2D& matrix, bool localApplied) const override;
            void addOutline(std::vector<SPolygon>& outlines, const CMatrix2D& matrix,
                            bool localApplied) const override;
            void clearChangeFlags() override;
            void onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;
            void onDraw(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;

            virtual void applyPosition();
            virtual void startTweens(const CTweenInfo& info, std::deque<int32_t>& orders,
                                     std::deque<float>& rubyOrders, std::unordered_set<int>& ids);
            virtual void attachGlyph(std::shared_ptr<IDisplayObject> value, bool atLineStart);
            virtual int32_t getFirstCharIndex() const;
            virtual int32_t getLastCharIndex() const;

            float width = 0;
            float height = 0;
            float x = 0;
            float y = 0;
            uint32_t flags = 0;
            std::vector<std::unique_ptr<COneChar>> textChars;
            std::vector<std::unique_ptr<COneChar>> rubyChars;
            float blockAlpha = 1.0f;
            float blockXScale = 1.0f;
            float blockYScale = 1.0f;
            float blockRotate = 0;
            int32_t style = 0;
            std::shared_ptr<IDisplayObject> glyph;
        };

        COneLine() = default;
        ~COneLine() override = default;

        std::unique_ptr<IDisplayObject> clone(bool copyState) const override;
        unsigned getChangeFlags() const override;
        void addBounds(TRect<float>& bounds, const CMatrix2D& matrix, bool localApplied) const override;
        void addOutline(std::vector<SPolygon>& outlines, const CMatrix2D& matrix,
                        bool localApplied) const override;
        void clearChangeFlags() override;
        void onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;
        void onDraw(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;

        virtual void applyLayout(const CProperty& property);
        virtual void startTweens(int32_t from, const CTweenInfo& info, std::deque<int32_t>& orders,
                                 std::deque<float>& rubyOrders, std::unordered_set<int>& ids);
        virtual void addBlock(std::unique_ptr<COneBlock> block);
        virtual std::unique_ptr<COneBlock> popLastBlock();
        virtual void layout(const CProperty& property);

        // A line without blocks, or with only the indent spacer.
        bool isBlank() const;

        float width = 0;
        float height = 0;
        int32_t charCount = 0;
        bool continued = false;
        std::vector<std::unique_ptr<COneBlock>> blocks;
    };
    using COneBlock = COneLine::COneBlock;
    using COneChar = COneLine::COneBlock::COneChar;

    CTextLayer(std::shared_ptr<CFontRenderer> fontRenderer,
               std::shared_ptr<IGraphicsRenderer> graphicsRenderer);
    ~CTextLayer() override;

    // ---- IDisplayObject and CDisplayObject ----
    std::unique_ptr<IDisplayObject> clone(bool copyState) const override;
    unsigned getChangeFlags() const override;
    void addBounds(TRect<float>& bounds, const CMatrix2D& matrix, bool localApplied) const override;
    void addOutline(std::vector<SPolygon>& outlines, const CMatrix2D& matrix,
                    bool localApplied) const override;
    void clearChangeFlags() override;
    void onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;
    void onDraw(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;

    // ---- Measures ----
    virtual float getMaxLineWidth() const;
    virtual float getTextHeight() const;
    virtual float getLastLineWidth() const;
    virtual int32_t getIndentDepth() const { return static_cast<int32_t>(indentClosers.size()); }
    virtual int32_t getEncoding() const { return encoding; }
    virtual void setEncoding(int32_t value);

    // ---- Line-breaking rules ----
    // An empty set installs the encoding's default set of that kind.
    virtual void setProhibit(const std::unordered_set<std::string>& head,
                             const std::unordered_set<std::string>& foot);
    virtual void resetProhibit();
    virtual void setIndent(const std::unordered_map<std::string, std::string>& pairs, int32_t range,
                           bool logicalRange, bool nest);
    virtual void setWordParts(const std::unordered_set<std::string>& parts);

    // ---- Printing ----
    // Takes the block; true (and the block deleted) when it does not fit into the text area's height.
    virtual bool placeBlock(std::unique_ptr<COneBlock> block);
    // What of a unit went onto the page before the area filled: bytes of its text and of its ruby.
    struct SPlaced {
        size_t textBytes = 0;
        size_t rubyBytes = 0;
    };
    // Adds text unit by unit: charCount, or -2 (the area is full) with rest, when given, at the first byte
    // that is not on the page.
    virtual int32_t print(const char* text, const char** rest);
    virtual int32_t printText(const char* text) { return print(text, nullptr); }
    // One unit of text with its ruby, as one block; a leading line feed is a line break. A unit wider than
    // a line is broken at character boundaries into blocks that each fill a line, its ruby shared out in
    // proportion to their characters; one character wider than a line stands alone on one. Returns
    // charCount, or -2 when the area is full, with placed, when given, telling what of the unit is on the
    // page.
    virtual int32_t addWord(const std::string& text, const std::string& ruby, SPlaced* placed = nullptr);
    virtual void newLine(bool omitBlankLine);
    // A negative count closes every open indent.
    virtual void popIndent(int32_t count);

    // ---- Appearance ----
    virtual void attachGlyph(std::shared_ptr<IDisplayObject> value);
    virtual void clearText(const TweenList& tweens);
    virtual void clear() { clearText({}); }
    virtual void showText(const TweenList& tweens, bool onlyNew);
    virtual void completeAppearTweens();
    // Finishes the clearing of the old page and takes it away.
    virtual void completeClearTweens();
    virtual void resetAppearance();
    virtual bool isAppearTweenDone() const;
    virtual bool isClearTweenDone() const;

    // ---- Factories and layout ----
    virtual std::unique_ptr<COneLine> createLine();
    virtual std::unique_ptr<COneBlock> createBlock(const std::string& text, const std::string& ruby);
    virtual std::unique_ptr<COneChar> createChar(int code, bool ruby);
    virtual void finalizeLayout();
    virtual void buildRevealOrder(int32_t from, std::deque<int32_t>& textOrders,
                                  std::deque<float>& rubyOrders, std::deque<int32_t>& blockOrders);
    // Starts each tween on the characters from `from` on, in the order (or the shuffled order) it asks for;
    // the ids go to `ids`.
    void startRevealTweens(int32_t from, const TweenList& tweens, std::unordered_set<int>& ids);

    // Characters of the layer's encoding, split as the line-breaking rules count them.
    std::vector<std::string> splitChars(const std::string& text) const;
    size_t charLengthAt(const char* text) const;
    // Bytes of the unit print cuts at text: a word-part run, an ASCII word or one character.
    size_t unitLengthAt(const char* text) const;

    const std::shared_ptr<CFontRenderer>& getFontRenderer() const { return fontRenderer; }
    const std::shared_ptr<IGraphicsRenderer>& getGraphicsRenderer() const { return graphicsRenderer; }
    const std::vector<std::unique_ptr<COneLine>>& getLines() const { return lines; }
    const std::vector<std::unique_ptr<COneLine>>& getFadingLines() const { return fadingLines; }
    int32_t getCharCount() const { return charCount; }
    int32_t getShownCount() const { return shownCount; }
    int32_t getCurrentLine() const { return currentLine; }
    const std::unordered_set<std::string>& getHeadProhibited() const { return headProhibited; }
    const std::unordered_set<std::string>& getFootProhibited() const { return footProhibited; }

    // The style and text area; the style tags write it directly.
    CProperty property;

protected:
    // For clone: no renderers, the default style, no line.
    CTextLayer();
    // The CTextLayer state of another layer; the lines are cloned.
    void copyText(const CTextLayer& other);
    // What outlives a page: the layer state, renderers, style, encoding and line-breaking rules.
    void copyTextSettings(const CTextLayer& other);
    // Where a unit wider than a line breaks: the first character of every piece after the first, each
    // piece as many characters as fit on a line (one at least). Empty when the unit cannot be broken.
    std::vector<size_t> breakPoints(const COneBlock& block, size_t textCount, size_t rubyCount) const;
    // addWord without its line feed: one unit of text with its ruby.
    int32_t addUnit(const std::string& text, const std::string& ruby, SPlaced* placed);
    // Adds a broken unit piece by piece, each piece with its share of the ruby.
    int32_t addPieces(const std::vector<std::string>& chars, const std::vector<std::string>& rubies,
                      const std::vector<size_t>& starts, SPlaced* placed);
    // A block of two empty texts as wide as the innermost open indent.
    std::unique_ptr<COneBlock> makeIndentSpacer();
    // Ends the current line and starts the next (continued after a wrap).
    void startNextLine(bool continued);
    // Finishes the registered tweens of a set and empties it.
    static void finishAll(std::unordered_set<int>& ids);
    static bool anyRunning(const std::unordered_set<int>& ids);

    std::shared_ptr<CFontRenderer> fontRenderer;
    std::shared_ptr<IGraphicsRenderer> graphicsRenderer;
    int32_t encoding = 0;
    std::unordered_set<std::string> headProhibited;
    std::unordered_set<std::string> footProhibited;
    std::unordered_map<std::string, std::string> indentPairs;
    int32_t indentRange = 0;
    bool indentLogicalRange = false;
    bool indentNest = false;
    std::unordered_set<std::string> wordParts;
    bool layoutFinalized = false;
    bool afterLineBreak = false;
    bool pulledBack = false;
    std::deque<std::string> indentClosers;
    std::deque<float> indentPositions;
    int32_t currentLine = 0;
    float lineTop = 0;
    int32_t charCount = 0;
    int32_t shownCount = 0;
    std::vector<std::unique_ptr<COneLine>> lines;
    std::vector<std::unique_ptr<COneLine>> fadingLines;
    // The lines went through an update or draw pass since their flags were last cleared.
    bool childrenPassed = true;
    std::unordered_set<int> appearTweens;
    std::unordered_set<int> clearTweens;
};

// A tween of one display property of a block or a character, registered; 0 when param names none.
int createTextTween(IDisplayObject* target, int32_t param, int32_t ease, int32_t time, int32_t delay,
                    float diff, int32_t yoyo, bool out);

// A style size as the geometry reads it: a negative size is a character height of its magnitude.
inline int32_t textSizeMagnitude(int32_t size) {
    return size < 0 ? (size == INT32_MIN ? INT32_MAX : -size) : size;
}
// Outline, shadow and ruby extents: a negative value counts as none.
inline float textExtent(int32_t value) {
    return value < 0 ? 0.0f : static_cast<float>(value);
}

}  // namespace velmora
