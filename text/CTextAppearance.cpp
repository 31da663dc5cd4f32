// How printed characters appear and how a page is cleared: text tweens in reveal order, and the
// click-wait glyph after the last character.
#include <algorithm>
#include <iterator>
#include <random>
#include <utility>

#include "foundation/CRestoreBudget.h"
#include "graphics/tween/ITween.h"
#include "graphics/tween/TTween.h"
#include "graphics/tween/TweenRegistry.h"
#include "text/CTextLayer.h"

namespace velmora {

namespace {

// One generator serves the whole process and is seeded once, from the system's random device, on
// first use, so successive shuffles differ and a run's order cannot be reproduced.
std::mt19937& shuffleGenerator() {
    static std::mt19937 generator{std::random_device{}()};
    return generator;
}

// Returns a shuffled copy and leaves the caller's queue in order, so one build of the orders
// serves both the in-order tweens and the random-delay tweens.
template <typename T>
std::deque<T> shuffled(const std::deque<T>& orders) {
    std::deque<T> copy = orders;
    std::shuffle(copy.begin(), copy.end(), shuffleGenerator());
    return copy;
}

}  // namespace

// Starts a tween of one property of target and returns the id that registerTween gives it. A param
// outside the table returns 0 and starts nothing.
int createTextTween(IDisplayObject* target, int32_t param, int32_t ease, int32_t time, int32_t delay,
                    float diff, int32_t yoyo, bool out) {
    // The properties a text tween may move, by their "param" number.
    struct SProperty {
        float (IDisplayObject::*get)() const;
        void (IDisplayObject::*set)(float);
    };
    static constexpr SProperty kProperties[] = {
        {&IDisplayObject::getLeft, &IDisplayObject::setLeft},
        {&IDisplayObject::getTop, &IDisplayObject::setTop},
        {&IDisplayObject::getAlpha, &IDisplayObject::setAlpha},
        {&IDisplayObject::getXScale, &IDisplayObject::setXScale},
        {&IDisplayObject::getYScale, &IDisplayObject::setYScale},
        {&IDisplayObject::getRotate, &IDisplayObject::setRotate},
    };
    // Zero means no tween: anyRunning and finishAll skip ids that are not positive, so a bad param
    // costs nothing later.
    if (param < 0 || param >= static_cast<int32_t>(std::size(kProperties))) {
        return 0;
    }
    const SProperty property = kProperties[param];
    const float value = (target->*property.get)();
    // The member pair is copied into the lambda, so the tween does not depend on the table entry
    // once it runs.
    std::function<void(float)> setter = [target, property](float v) { (target->*property.set)(v); };
    float from = value;
    float to = value + diff;
    // An appearing tween (out false) sets the property to value + diff at once and then tweens it
    // back. For example, with top 100 and diff 20, top jumps to 120 and then moves from 120 to
    // 100; with out true it moves from 100 to 120.
    if (!out) {
        setter(value + diff);
        from = value + diff;
        to = value;
    }
    // Negative time and delay are clamped to 0 before the unsigned cast, so they start at once
    // instead of wrapping to a huge count.
    auto* tween = new TTween<float>(setter, from, to, static_cast<unsigned>(std::max(0, time)),
                                    static_cast<unsigned>(std::max(0, delay)));
    tween->ease = ease;
    tween->yoyo = yoyo;
    return registerTween(tween);
}

// Pops one order for each text character and one ruby order for each ruby character from queues
// shared by every block, so calls made in reveal order line up with buildRevealOrder's lists. An
// entire tween pops one block order and moves the block itself. A character without a layer still
// pops its order, so the characters after it keep their delays.
void CTextLayer::COneBlock::startTweens(const CTweenInfo& info, std::deque<int32_t>& orders,
                                        std::deque<float>& rubyOrders, std::unordered_set<int>& ids) {
    // An exhausted queue yields a default zero, which gives a delay of 0 and does not fail.
    auto front = [](auto& queue) {
        using T = typename std::decay_t<decltype(queue)>::value_type;
        if (queue.empty()) {
            return T();
        }
        T value = queue.front();
        queue.pop_front();
        return value;
    };
    if (info.entire) {
        const int32_t order = front(orders);
        ids.insert(createTextTween(this, info.param, info.ease, info.time, info.delay * order, info.diff,
                                   info.yoyo, info.out));
        return;
    }
    for (auto& c : textChars) {
        const int32_t order = front(orders);
        if (c->layer != nullptr) {
            ids.insert(createTextTween(c.get(), info.param, info.ease, info.time, info.delay * order,
                                       info.diff, info.yoyo, info.out));
        }
    }
    for (auto& c : rubyChars) {
        const float order = front(rubyOrders);
        if (c->layer != nullptr) {
            // Ruby orders are fractional, so the delay is scaled in float and then truncated: a
            // delay of 30 at order 2.5 gives 75.
            const auto delay = static_cast<int32_t>(static_cast<float>(info.delay) * order);
            ids.insert(createTextTween(c.get(), info.param, info.ease, info.time, delay, info.diff, info.yoyo,
                                       info.out));
        }
    }
}

// Blocks whose first character comes before from are skipped, as buildRevealOrder gave them no
// text orders. An empty block reports index 0, so it is skipped when from is above 0 and included
// when from is 0.
void CTextLayer::COneLine::startTweens(int32_t from, const CTweenInfo& info, std::deque<int32_t>& orders,
                                       std::deque<float>& rubyOrders, std::unordered_set<int>& ids) {
    for (auto& block : blocks) {
        if (block->getFirstCharIndex() >= from) {
            block->startTweens(info, orders, rubyOrders, ids);
        }
    }
}

// Text orders count the characters from from onward as 0, 1, 2 and so on, in line and block order.
// A block's ruby characters are spread evenly over its text's span: with 4 text characters
// starting at 6 and 2 ruby characters, the step is 2 and the ruby orders are 6 and 8. Block orders
// are built for every block whatever from is, each being the number of text characters before that
// block.
void CTextLayer::buildRevealOrder(int32_t from, std::deque<int32_t>& textOrders,
                                  std::deque<float>& rubyOrders, std::deque<int32_t>& blockOrders) {
    textOrders.clear();
    rubyOrders.clear();
    blockOrders.clear();
    int32_t n = 0;
    for (const auto& line : lines) {
        for (const auto& block : line->blocks) {
            if (block->getFirstCharIndex() < from) {
                continue;
            }
            const int32_t start = n;
            for (size_t i = 0; i < block->textChars.size(); ++i) {
                textOrders.push_back(n++);
            }
            if (!block->rubyChars.empty()) {
                const float step =
                    static_cast<float>(block->textChars.size()) / static_cast<float>(block->rubyChars.size());
                for (size_t i = 0; i < block->rubyChars.size(); ++i) {
                    rubyOrders.push_back(static_cast<float>(start) + step * static_cast<float>(i));
                }
            }
        }
    }
    // Counting restarts at 0 for the block orders.
    n = 0;
    for (const auto& line : lines) {
        for (const auto& block : line->blocks) {
            blockOrders.push_back(n);
            n += static_cast<int32_t>(block->textChars.size());
        }
    }
}

// Layout is finalized before the tweens read each character's current property values. With
// onlyNew false the whole page reveals again; with onlyNew true only the characters added since
// the last call reveal. Afterwards every character counts as shown.
void CTextLayer::showText(const TweenList& tweens, bool onlyNew) {
    finalizeLayout();
    if (!onlyNew) {
        shownCount = 0;
    }
    startRevealTweens(shownCount, tweens, appearTweens);
    shownCount = charCount;
}

// Charge example: 2 tweens over 50 new characters charge 100 times kCharacterBytes. When charge
// returns true, no tween starts and the text simply stands as laid out.
void CTextLayer::startRevealTweens(int32_t from, const TweenList& tweens, std::unordered_set<int>& ids) {
    // Each tween runs once per character: a restore pays for them all, and past its budget the text shows
    // at once.
    if (CRestoreBudget::charge(CRestoreBudget::Memory, CRestoreBudget::kCharacterBytes *
                                                           static_cast<int64_t>(tweens.size()) *
                                                           std::max<int64_t>(charCount - from, 0))) {
        return;
    }
    std::deque<int32_t> textOrders;
    std::deque<float> rubyOrders;
    std::deque<int32_t> blockOrders;
    buildRevealOrder(from, textOrders, rubyOrders, blockOrders);
    // Each list is shuffled once and shared by every random-delay tween, so two random tweens give
    // a character the same delay.
    const std::deque<int32_t> textShuffled = shuffled(textOrders);
    const std::deque<float> rubyShuffled = shuffled(rubyOrders);
    const std::deque<int32_t> blockShuffled = shuffled(blockOrders);
    for (const CTweenInfo& info : tweens) {
        // Each tween gets its own copy of the queues, because startTweens pops them as it goes.
        std::deque<int32_t> orders = info.entire ? (info.randomdelay ? blockShuffled : blockOrders)
                                                 : (info.randomdelay ? textShuffled : textOrders);
        std::deque<float> ruby = info.randomdelay ? rubyShuffled : rubyOrders;
        for (auto& line : lines) {
            line->startTweens(from, info, orders, ruby, ids);
        }
    }
}

void CTextLayer::completeAppearTweens() {
    finishAll(appearTweens);
}

// Returns early when nothing is fading, so that no content change is flagged. Otherwise the clear
// tweens jump to their end and the old page's lines are dropped.
void CTextLayer::completeClearTweens() {
    if (clearTweens.empty() && fadingLines.empty()) {
        return;
    }
    finishAll(clearTweens);
    fadingLines.clear();
    addChangeFlags(kChangeContent);
}

void CTextLayer::resetAppearance() {
    completeAppearTweens();
    layoutFinalized = false;
}

// A page with no characters that is still on its first line is left alone. Running appear and
// clear tweens are finished first, so a new clear never overlaps an earlier one. With tweens, the
// current lines are tweened from character 0 and moved to fadingLines, where they are updated and
// drawn beneath the new page until completeClearTweens drops them. The new page starts with one
// empty line, holding an indent spacer while an indent is open.
void CTextLayer::clearText(const TweenList& tweens) {
    if (charCount == 0 && currentLine == 0) {
        return;
    }
    completeAppearTweens();
    finishAll(clearTweens);
    fadingLines.clear();
    if (tweens.empty()) {
        lines.clear();
    } else {
        finalizeLayout();
        startRevealTweens(0, tweens, clearTweens);
        fadingLines = std::move(lines);
        lines.clear();
    }
    layoutFinalized = false;
    charCount = 0;
    shownCount = 0;
    currentLine = 0;
    lineTop = 0;
    lines.push_back(createLine());
    if (!indentPositions.empty()) {
        lines.back()->addBlock(makeIndentSpacer());
    }
    // The page went: whatever showed it must be drawn again.
    addChangeFlags(kChangeContent);
}

// The glyph is first detached from every block, so at most one block holds it; a null value only
// removes it. A glyph that fits within property.width goes after the line's last block; when hung,
// only the line's own width must fit. Otherwise it goes one row below the line's first block. For
// example, with width 600, a line of 580 and a glyph of 24, the total is 604, so the glyph moves
// to the next row.
void CTextLayer::attachGlyph(std::shared_ptr<IDisplayObject> value) {
    for (auto& line : lines) {
        for (auto& block : line->blocks) {
            block->attachGlyph(nullptr, false);
        }
    }
    if (value == nullptr) {
        return;
    }
    COneLine* line = lines[static_cast<size_t>(currentLine)].get();
    if (line->blocks.empty()) {
        // A spacer holds the glyph where the next text starts.
        if (!placeBlock(createBlock(std::string(), std::string()))) {
            lines[static_cast<size_t>(currentLine)]->blocks.back()->attachGlyph(std::move(value), false);
            return;
        }
        // The area is full (the wait of an overflow): the glyph goes behind the last character on the page.
        auto last =
            std::find_if(lines.rbegin(), lines.rend(), [](const auto& l) { return !l->blocks.empty(); });
        if (last == lines.rend()) {
            return;
        }
        line = last->get();
    }
    const float w = property.width;
    const bool atEnd = property.hung ? line->width <= w : line->width + value->getWidth() <= w;
    if (atEnd) {
        line->blocks.back()->attachGlyph(std::move(value), false);
    } else {
        line->blocks.front()->attachGlyph(std::move(value), true);
    }
}

}  // namespace velmora
