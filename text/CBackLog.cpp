#include "text/CBackLog.h"

#include <algorithm>

#include "foundation/CSerializer.h"
#include "graphics/CStage.h"
#include "graphics/Polygon.h"
#include "graphics/layer/CLayerSet.h"
#include "script/CVelmora.h"
#include "text/CLinkableTextLayer.h"

namespace velmora {

namespace {

enum : int {
    kFontsTag = 1,
    kBlocksTag = 2,
    kDownInTag = 3,
    kDownOutTag = 4,
    kUpInTag = 5,
    kUpOutTag = 6,
    kPagesTag = 7,
};

bool isFontBlock(const CScriptBlock& block) {
    return block.name == "fontinit" || block.name == "font" || block.name == "/font";
}

// "exclude_backlog" keeps a style out of the backlog only with a value other than "" and "0".
bool isExcluded(const CScriptBlock& block) {
    const std::string& value = block.getParam("exclude_backlog");
    return !value.empty() && value != "0";
}

}  // namespace

void CBackLog::CPage::serialize(CSerializer& s) const {
    s.writeInt32(boxLeft);
    s.writeInt32(boxTop, 1);
    s.writeInt32(boxRight, 2);
    s.writeInt32(boxBottom, 3);
    s.writeString(annotation, 4);
}

void CBackLog::CPage::deserialize(CSerializer& s) {
    s.readInt32(boxLeft);
    s.readInt32(boxTop, 1);
    s.readInt32(boxRight, 2);
    s.readInt32(boxBottom, 3);
    s.readString(annotation, 4);
}

CBackLog::CBackLog(CVelmora* engine) : CLayer(engine->getStage().getRenderer()), engine(engine) {
    // Until boot there is no message layer to copy; the free-scroll view then copies the one current at
    // its first page.
    makeTemplate();
}

void CBackLog::makeTemplate() {
    // The style and rules of the current message layer, without its page: a clone would take the links and
    // highlights of the page on screen along.
    const auto* current =
        dynamic_cast<const CLinkableTextLayer*>(engine->getStage().getCurrentMessageLayer().get());
    if (current != nullptr) {
        templateLayer = current->copyWithoutText();
    }
}

CBackLog::~CBackLog() = default;

CBackLog::TweenList& CBackLog::getScrollTweens(bool up, bool out) {
    if (up) {
        return out ? upOutTweens : upInTweens;
    }
    return out ? downOutTweens : downInTweens;
}

void CBackLog::addPage(const CLinkableTextLayer* layer, const FontStack& startFonts, const BlockList& blocks,
                       bool includeFont, const std::string& annotation) {
    if (std::none_of(blocks.begin(), blocks.end(), [](const CScriptBlock& b) { return b.name == "print"; })) {
        return;
    }
    if (pages.size() >= kMaxPages) {
        dropOldestPage();
    }
    CPage page;
    if (layer != nullptr) {
        std::vector<SPolygon> outlines;
        layer->addOutline(outlines, CMatrix2D(), true);
        bool any = false;
        float minX = 0, minY = 0, maxX = 0, maxY = 0;
        for (const SPolygon& polygon : outlines) {
            for (const TPoint<float>& p : polygon.outer) {
                if (!any) {
                    minX = maxX = p.x;
                    minY = maxY = p.y;
                    any = true;
                }
                minX = std::min(minX, p.x);
                minY = std::min(minY, p.y);
                maxX = std::max(maxX, p.x);
                maxY = std::max(maxY, p.y);
            }
        }
        page.boxRight = maxX - minX;
        page.boxBottom = maxY - minY;
    }
    page.annotation = annotation;
    pages.push_back(std::move(page));
    pageFonts.emplace_back();
    if (includeFont) {
        pageBlocks.push_back(blocks);
        // Every "/font" that closes a style pushed before the page began needs its entry of the stack.
        size_t open = 0;
        size_t closedBefore = 0;
        for (const CScriptBlock& block : blocks) {
            if (block.name == "font") {
                ++open;
            } else if (block.name == "/font") {
                if (open == 0) {
                    ++closedBefore;
                } else {
                    --open;
                }
            }
        }
        const size_t keep = std::min(startFonts.size(), closedBefore + 1);
        pageFonts.back().assign(startFonts.end() - static_cast<std::ptrdiff_t>(keep), startFonts.end());
    } else {
        BlockList kept;
        std::copy_if(blocks.begin(), blocks.end(), std::back_inserter(kept),
                     [](const CScriptBlock& b) { return !isFontBlock(b); });
        pageBlocks.push_back(std::move(kept));
    }
    placeNewPage();
}

void CBackLog::dropOldestPage() {
    // The oldest page's text layer goes with it; the indexes of the shown range move down with the pages.
    pages.pop_front();
    pageFonts.pop_front();
    pageBlocks.pop_front();
    if (boundLayer != nullptr) {
        displayedMin = std::max(0, displayedMin - 1);
        return;
    }
    if (displayedMax < 0) {
        return;
    }
    displayedMin = std::max(0, displayedMin - 1);
    displayedMax = std::max(displayedMin, displayedMax - 1);
    addChangeFlags(kChangeContent);
}

void CBackLog::clearPages() {
    // A view must not keep layers or indexes of pages that are gone.
    if (boundLayer != nullptr || displayedMin >= 0 || displayedMax >= 0) {
        release();
    }
    pages.clear();
    pageFonts.clear();
    pageBlocks.clear();
    addChangeFlags(kChangeContent);
}

void CBackLog::editPages(const std::function<void(BlockList&, FontStack&)>& edit) {
    for (size_t i = 0; i < pageBlocks.size() && i < pageFonts.size(); ++i) {
        edit(pageBlocks[i], pageFonts[i]);
    }
}

void CBackLog::buildPage(const FontStack& fonts, const BlockList& blocks, bool freeScroll,
                         const std::shared_ptr<CLinkableTextLayer>& layer) {
    if (layer == nullptr) {
        return;
    }
    FontStack stack = fonts;
    if (freeScroll) {
        for (CFontProperty& entry : stack) {
            entry.top = 0;
        }
        // A page kept without its styles stands at the top of its place too, like the others.
        if (stack.empty()) {
            layer->property.top = 0;
        }
    }
    if (!stack.empty()) {
        layer->property = stack.back();
    }
    bool rubyOpen = false;
    std::string baseText;
    std::string rubyText;
    auto styleFrom = [&](const CScriptBlock& block) {
        CFontProperty result;
        static_cast<CTextLayerProperty&>(result) = layer->property;
        result.applyParams(block);
        return result;
    };
    auto pop = [&] {
        if (stack.size() > 1) {
            stack.pop_back();
            layer->property = stack.back();
        }
    };
    for (const CScriptBlock& block : blocks) {
        const std::string& name = block.name;
        if (name == "print") {
            if (rubyOpen) {
                baseText += block.getParam("data");
            } else {
                layer->printText(block.getParam("data").c_str());
            }
        } else if (name == "rt") {
            layer->newLine(block.isParamOn("omitblankline"));
        } else if (name == "font") {
            CFontProperty result = styleFrom(block);
            if (freeScroll) {
                result.top = 0;
            }
            if (!isExcluded(block)) {
                layer->property = result;
            }
            stack.push_back(std::move(result));
        } else if (name == "/font") {
            pop();
        } else if (name == "ruby") {
            if (!rubyOpen) {
                rubyOpen = true;
                baseText.clear();
                rubyText = block.getParam("text");
            }
        } else if (name == "/ruby") {
            if (rubyOpen) {
                rubyOpen = false;
                layer->addWord(baseText, rubyText);
            }
        } else if (name == "voice") {
            CFontProperty result = styleFrom(block);
            layer->property = result;
            stack.push_back(std::move(result));
            // Weak: the link lives in the layer, and must keep neither the layer nor the backlog alive.
            std::weak_ptr<CBackLog> self = weak_from_this();
            std::weak_ptr<CLinkableTextLayer> target = layer;
            layer->beginLink(
                [self, target, voice = block] {
                    const std::shared_ptr<CBackLog> backLog = self.lock();
                    const std::shared_ptr<CLinkableTextLayer> owner = target.lock();
                    if (backLog != nullptr && owner != nullptr) {
                        backLog->onVoiceLinkClick(voice, owner.get());
                    }
                },
                nullptr, nullptr);
        } else if (name == "/voice") {
            layer->endLink();
            pop();
        }
    }
    layer->resetAppearance();
}

void CBackLog::onVoiceLinkClick(const CScriptBlock& voice, CLinkableTextLayer* layer) {
    CScriptBlock block = voice;
    engine->tagSeplay(block, true);
    layer->enableLinks();
}

bool CBackLog::open(const std::shared_ptr<CLinkableTextLayer>& layer, const CTextLayerProperty& ownStyle) {
    if (layer == nullptr || pages.empty()) {
        return false;
    }
    // The free-scroll view lets go of its pages while the bound view shows one.
    release();
    boundLayer = layer;
    boundStyle = ownStyle;
    displayedMin = static_cast<int>(pages.size()) - 1;
    showBoundPage(downInTweens);
    return true;
}

void CBackLog::showBoundPage(const TweenList& tweens) {
    // A page kept without its styles is drawn in the layer's own style, not in the one that the page shown
    // before it left on the layer.
    if (pageFonts[displayedMin].empty()) {
        boundLayer->property = boundStyle;
    }
    buildPage(pageFonts[displayedMin], pageBlocks[displayedMin], false, boundLayer);
    boundLayer->showText(tweens, true);
}

bool CBackLog::scrollPage(bool up, bool down) {
    if (boundLayer == nullptr) {
        return true;
    }
    const int newest = static_cast<int>(pages.size()) - 1;
    if (up) {
        if (displayedMin <= 0) {
            return false;
        }
        boundLayer->clearText(downOutTweens);
        displayedMin = std::min(displayedMin - 1, newest);
        showBoundPage(downInTweens);
        return false;
    }
    if (down) {
        if (displayedMin >= newest) {
            return true;
        }
        boundLayer->clearText(upOutTweens);
        ++displayedMin;
        showBoundPage(upInTweens);
        return false;
    }
    return false;
}

void CBackLog::release() {
    if (boundLayer != nullptr) {
        boundLayer->clearText(upOutTweens);
        boundLayer.reset();
    } else {
        for (int i = std::max(displayedMin, 0); i <= displayedMax && i < static_cast<int>(pages.size());
             ++i) {
            pages[i].layer.reset();
        }
        displayedMax = -1;
        scrollMax = 0;
        addChangeFlags(kChangeContent);
    }
    displayedMin = -1;
}

void CBackLog::prepareFreeScroll() {
    // A bound view that is still open keeps its message layer; only the indexes start over.
    for (CPage& page : pages) {
        page.layer.reset();
    }
    displayedMin = displayedMax = -1;
    scrollMax = 0;
    boundLayer.reset();
    addChangeFlags(kChangeContent);
}

void CBackLog::serialize(CSerializer& s) const {
    s.writeObjectDeque(pages, kPagesTag);
    s.writeObjectStacks(pageFonts, kFontsTag);
    s.writeInt32(static_cast<int32_t>(pageBlocks.size()), kBlocksTag);
    // A read counts the entries of what it keeps: the blocks of the pages it keeps, the first tweens of each
    // list.
    for (size_t i = 0; i < pageBlocks.size(); ++i) {
        const CSerializer::CUncounted past(s, i >= kMaxPages);
        s.writeObjectVector(pageBlocks[i], 0);
    }
    s.writeTweenInfoList(downInTweens, kDownInTag, kMaxTextTweens);
    s.writeTweenInfoList(downOutTweens, kDownOutTag, kMaxTextTweens);
    s.writeTweenInfoList(upInTweens, kUpInTag, kMaxTextTweens);
    s.writeTweenInfoList(upOutTweens, kUpOutTag, kMaxTextTweens);
}

void CBackLog::deserialize(CSerializer& s) {
    s.readPageDeque(pages);
    s.readFontPropertyStacks(pageFonts);
    if (!s.seek(kBlocksTag, false)) {
        int32_t count = 0;
        if (!s.readInt32(count) && count > 0) {
            pageBlocks.clear();
            // The blocks of pages past those kept are read past.
            for (int32_t i = 0; i < count && !s.hasFailed(); ++i) {
                BlockList blocks;
                const bool keep = pageBlocks.size() < kMaxPages;
                if (keep ? s.readObjectVector(blocks, 0) : s.readObjectsPast<CScriptBlock>(0)) {
                    break;
                }
                if (keep) {
                    pageBlocks.push_back(std::move(blocks));
                }
            }
        } else if (count == 0) {
            pageBlocks.clear();
        }
    }
    for (auto [list, tag] : {std::pair{&downInTweens, kDownInTag}, std::pair{&downOutTweens, kDownOutTag},
                             std::pair{&upInTweens, kUpInTag}, std::pair{&upOutTweens, kUpOutTag}}) {
        s.readTweenInfoList(*list, tag, kMaxTextTweens, kTooManyTextTweens);
    }
    // Every view indexes all three lists by page: damaged or partial data must not leave them unequal. A
    // record of more pages than the backlog keeps (never written by it) keeps its first ones.
    pages.resize(std::min(pages.size(), kMaxPages));
    pageFonts.resize(pages.size());
    pageBlocks.resize(pages.size());
}

}  // namespace velmora
