#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ISerializable.h"
#include "foundation/TRect.h"
#include "graphics/layer/CLayer.h"
#include "script/CScriptBlock.h"
#include "text/CFontProperty.h"
#include "text/CTextTweenInfo.h"

namespace velmora {

class CVelmora;
class CLinkableTextLayer;
struct SPolygon;

// The message backlog: the pages the player has read, kept as the script blocks that built them (with the
// font stack they began with), so that they can be printed again. It shows them either one at a time in
// a message layer (the bound view, while the interpreter is in its backlog mode) or stacked in itself as
// a layer of the layer tree (the free-scroll view), where only pages that meet the screen get text layers.
//
// Files: CBackLog.cpp (pages, saved form, bound view), CBackLogScroll.cpp (free-scroll view).
class CBackLog : public CLayer, public ISerializable, public std::enable_shared_from_this<CBackLog> {
public:
    using TweenList = std::vector<CTextTweenInfo>;
    using FontStack = std::deque<CFontProperty>;
    using BlockList = std::vector<CScriptBlock>;

    // The store keeps this many pages; the oldest goes first.
    static constexpr size_t kMaxPages = 101;

    class CPage : public ISerializable {
    public:
        void serialize(CSerializer& serializer) const override;
        void deserialize(CSerializer& serializer) override;

        // Extent of the page's text, left and top 0; right and bottom are inclusive edges.
        float boxLeft = 0, boxTop = 0, boxRight = 0, boxBottom = 0;
        // The box at the page's place in the free-scroll view.
        TRect<float> viewBox;
        std::string annotation;
        // The page's text while the free-scroll view shows it.
        std::shared_ptr<CLinkableTextLayer> layer;
        float offset = 0;

        float height() const { return boxBottom - boxTop + 1; }
    };

    explicit CBackLog(CVelmora* engine);
    ~CBackLog() override;

    // ---- Pages ----
    // Stores the page that layer shows (nothing when no block prints text).
    void addPage(const CLinkableTextLayer* layer, const FontStack& startFonts, const BlockList& blocks,
                 bool includeFont, const std::string& annotation);
    // Removes every page; a view that shows pages lets go of them first.
    void clearPages();
    size_t getPageCount() const { return pages.size(); }
    const CPage& getPage(size_t index) const { return pages[index]; }
    const FontStack& getPageFonts(size_t index) const { return pageFonts[index]; }
    const BlockList& getPageBlocks(size_t index) const { return pageBlocks[index]; }
    // Each stored page's blocks and starting styles, to edit in place: a restore checks the file names a
    // slot brought in them.
    void editPages(const std::function<void(BlockList&, FontStack&)>& edit);
    TweenList& getScrollTweens(bool up, bool out);

    // ---- Views ----
    // Replays one page into a text layer; freeScroll puts its text at the layer's top.
    void buildPage(const FontStack& fonts, const BlockList& blocks, bool freeScroll,
                   const std::shared_ptr<CLinkableTextLayer>& layer);
    // Opens the bound view on the newest page in layer; false (and nothing changes) without pages.
    // ownStyle is the layer's own text style, which pages kept without their styles are drawn in.
    bool open(const std::shared_ptr<CLinkableTextLayer>& layer, const CTextLayerProperty& ownStyle);
    // Moves the bound view one page; true when the view is to close.
    bool scrollPage(bool up, bool down);
    // Ends either view.
    void release();
    // Makes the free-scroll view lay itself out anew on its next update.
    void prepareFreeScroll();
    // The free-scroll view's layout and update, every frame it is in the layer tree.
    void layoutPages(const CMatrix2D& world, float combinedAlpha);
    // Plays a page's voice again.
    void onVoiceLinkClick(const CScriptBlock& voice, CLinkableTextLayer* layer);

    int getDisplayedMin() const { return displayedMin; }
    int getDisplayedMax() const { return displayedMax; }
    float getScrollMax() const { return scrollMax; }
    const std::shared_ptr<CLinkableTextLayer>& getBoundLayer() const { return boundLayer; }

    float marginTop = 0;
    float marginMiddle = 0;
    float marginBottom = 0;

    // ---- The layer ----
    // The view limits the scroll position.
    void setTop(float value) override;
    unsigned getChangeFlags() const override;
    void clearChangeFlags() override;
    void onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;
    void onDraw(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;

    // ---- Saved form ----
    void serialize(CSerializer& serializer) const override;
    void deserialize(CSerializer& serializer) override;
    // Takes the template of the page layers from the current message layer (none without one) anew: a
    // backlog read before the stage was reset takes the reset stage's.
    void makeTemplate();

private:
    // The page's text layer for the free-scroll view; null without a message layer to copy.
    std::shared_ptr<CLinkableTextLayer> makePageLayer(size_t index);
    bool meets(size_t index, const SPolygon& visible) const;
    // Builds the page displayedMin into the bound layer and shows it with tweens.
    void showBoundPage(const TweenList& tweens);
    // Lays out the stack of pages from the oldest; returns the content height.
    float stackPages();
    // A page added while the free-scroll view is laid out joins the stack below the others.
    void placeNewPage();
    void dropOldestPage();

    CVelmora* engine;
    std::shared_ptr<CLinkableTextLayer> templateLayer;
    std::deque<CPage> pages;
    std::deque<FontStack> pageFonts;
    std::deque<BlockList> pageBlocks;
    int displayedMin = -1;
    int displayedMax = -1;
    float scrollMax = 0;
    std::shared_ptr<CLinkableTextLayer> boundLayer;
    CTextLayerProperty boundStyle;
    TweenList downInTweens;
    TweenList downOutTweens;
    TweenList upInTweens;
    TweenList upOutTweens;
};

}  // namespace velmora
