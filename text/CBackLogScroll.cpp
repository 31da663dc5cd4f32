// The free-scroll view: every page stacked in the backlog layer, text layers only for the pages on screen.
#include <algorithm>
#include <limits>

#include "graphics/CStage.h"
#include "graphics/Polygon.h"
#include "graphics/layer/CLayerSet.h"
#include "script/CVelmora.h"
#include "text/CBackLog.h"
#include "text/CLinkableTextLayer.h"

namespace velmora {

namespace {

// Whether two convex rings (closed, first point repeated) meet; touching counts.
bool convexRingsMeet(const std::vector<TPoint<float>>& a, const std::vector<TPoint<float>>& b) {
    // Separating-axis test: each edge of either ring gives a normal (nx, ny), both rings are
    // projected onto it, and a gap between the two projected ranges shows they do not meet.
    for (const auto* ring : {&a, &b}) {
        for (size_t i = 0; i + 1 < ring->size(); ++i) {
            const float nx = (*ring)[i + 1].y - (*ring)[i].y;
            const float ny = (*ring)[i].x - (*ring)[i + 1].x;
            // Two equal consecutive points give a zero normal, onto which everything projects to
            // 0, so that axis could never separate the rings.
            if (nx == 0 && ny == 0) {
                continue;
            }
            float minA = std::numeric_limits<float>::max(), maxA = std::numeric_limits<float>::lowest();
            float minB = minA, maxB = maxA;
            for (const TPoint<float>& p : a) {
                const float d = p.x * nx + p.y * ny;
                minA = std::min(minA, d);
                maxA = std::max(maxA, d);
            }
            for (const TPoint<float>& p : b) {
                const float d = p.x * nx + p.y * ny;
                minB = std::min(minB, d);
                maxB = std::max(maxB, d);
            }
            // The comparisons are strict, so ranges that share only an end value, as for rings
            // that touch, are not a gap.
            if (maxA < minB || maxB < minA) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// The page rectangle is already in this layer's coordinates. transformRect with a
// default-constructed matrix turns it into a ring, and layoutPages brings the visible ring into
// the same coordinates.
bool CBackLog::meets(size_t index, const SPolygon& visible) const {
    return convexRingsMeet(transformRect(CMatrix2D(), pages[index].viewBox).outer, visible.outer);
}

// Example: marginTop 10, marginMiddle 5, marginBottom 10 and pages 100 and 200 high give offsets
// 10 and 115 and a returned content height of 330.
float CBackLog::stackPages() {
    float y = marginTop;
    for (CPage& page : pages) {
        page.offset = y;
        page.viewBox =
            TRect<float>(page.boxLeft, page.boxTop + y, page.boxRight - page.boxLeft + 1, page.height());
        y += page.height() + marginMiddle;
    }
    return y + marginBottom;
}

void CBackLog::placeNewPage() {
    // Runs only in free-scroll mode, after the first layout has stacked the pages, and only when
    // there is a previous page to place this one under.
    if (boundLayer != nullptr || displayedMax < 0 || pages.size() < 2) {
        return;
    }
    const CPage& previous = pages[pages.size() - 2];
    CPage& page = pages.back();
    page.offset = previous.offset + previous.height() + marginMiddle;
    page.viewBox = TRect<float>(page.boxLeft, page.boxTop + page.offset, page.boxRight - page.boxLeft + 1,
                                page.height());
    // scrollMax is visible height minus content, so a taller content lowers it by the same amount;
    // top is not moved here.
    scrollMax -= page.height() + marginMiddle;
}

// Returns null when no template can be made or the clone fails; layoutPages then leaves the layer
// null and asks again on the next update.
std::shared_ptr<CLinkableTextLayer> CBackLog::makePageLayer(size_t index) {
    if (templateLayer == nullptr) {
        makeTemplate();
        if (templateLayer == nullptr) {
            return nullptr;
        }
    }
    std::shared_ptr<CLinkableTextLayer> layer = cloneAs<CLinkableTextLayer>(*templateLayer, true);
    if (layer == nullptr) {
        return nullptr;
    }
    buildPage(pageFonts[index], pageBlocks[index], true, layer);
    layer->setTop(pages[index].offset);
    return layer;
}

void CBackLog::layoutPages(const CMatrix2D& world, float combinedAlpha) {
    if (boundLayer != nullptr) {
        return;
    }
    const CStage& stage = engine->getStage();
    const TRect<float> screen(0, 0, static_cast<float>(stage.getWidth()),
                              static_cast<float>(stage.getHeight()));
    // The screen rectangle is mapped through the stage view matrix and the inverse world matrix.
    // The result is the part of this layer that is on screen, as a ring.
    SPolygon visible = transformRect(world.inverse().multiply(stage.getViewMatrix()), screen);
    const int count = static_cast<int>(pages.size());
    // First layout: stack every page, build only the newest page's layer and scroll to the bottom.
    if (displayedMin == -1 && displayedMax == -1) {
        if (count == 0) {
            return;
        }
        displayedMin = displayedMax = count - 1;
        const float content = stackPages();
        pages.back().layer = makePageLayer(count - 1);
        float visibleTop = std::numeric_limits<float>::max(),
              visibleBottom = std::numeric_limits<float>::lowest();
        for (const TPoint<float>& p : visible.outer) {
            visibleTop = std::min(visibleTop, p.y);
            visibleBottom = std::max(visibleBottom, p.y);
        }
        // Negative when the content is taller than the view. Example: visible height 600 and
        // content 1000 give -400, the lowest top that setTop allows.
        scrollMax = (visibleBottom - visibleTop + 1) - content;
        const float before = top;
        setTop(scrollMax);
        // Shifts the ring by the scroll just made, so the tests below see the new top. Example:
        // top going from 0 to -400 moves the ring 400 down.
        for (TPoint<float>& p : visible.outer) {
            p.y += before - top;
        }
    }
    if (count == 0) {
        displayedMin = displayedMax = -1;
        return;
    }
    // Clamps the window back inside the list when the list is shorter than the window.
    displayedMax = std::min(displayedMax, count - 1);
    displayedMin = std::clamp(displayedMin, 0, displayedMax);
    // Trims pages that left the view from both ends and frees their layers. At least one page
    // stays, so displayedMin is still valid for the check below.
    while (displayedMin < displayedMax && !meets(displayedMin, visible)) {
        pages[displayedMin++].layer.reset();
    }
    while (displayedMax > displayedMin && !meets(displayedMax, visible)) {
        pages[displayedMax--].layer.reset();
    }
    // If no page at all is visible, the window stays on this one page and keeps its layer.
    if (!meets(displayedMin, visible)) {
        // The view jumped further than a page: start again at the first page now in view.
        for (int i = 0; i < count; ++i) {
            if (meets(i, visible)) {
                pages[displayedMin].layer.reset();
                displayedMin = displayedMax = i;
                break;
            }
        }
    }
    // Grows the window over neighbours that came into view, so it stays one contiguous run of
    // pages.
    while (displayedMin > 0 && meets(displayedMin - 1, visible)) {
        --displayedMin;
    }
    while (displayedMax + 1 < count && meets(displayedMax + 1, visible)) {
        ++displayedMax;
    }
    for (int i = displayedMin; i <= displayedMax; ++i) {
        if (pages[i].layer == nullptr) {
            pages[i].layer = makePageLayer(i);
        }
        if (pages[i].layer != nullptr) {
            pages[i].layer->update(world, combinedAlpha);
        }
    }
}

void CBackLog::setTop(float value) {
    // Content that fits the view never scrolls. Otherwise top is held within [scrollMax, 0]: with
    // scrollMax -400, setTop(-500) gives -400 and setTop(20) gives 0.
    if (scrollMax >= 0) {
        return;
    }
    CLayer::setTop(std::clamp(value, scrollMax, 0.0f));
}

unsigned CBackLog::getChangeFlags() const {
    unsigned flags = CLayer::getChangeFlags();
    if (boundLayer == nullptr && displayedMin >= 0) {
        // The size bound covers a window wider than the current list, which layoutPages corrects
        // only on its next run.
        for (int i = displayedMin; i <= displayedMax && i < static_cast<int>(pages.size()); ++i) {
            if (pages[i].layer != nullptr) {
                flags |= pages[i].layer->getChangeFlags();
            }
        }
    }
    return flags;
}

void CBackLog::clearChangeFlags() {
    CLayer::clearChangeFlags();
    if (boundLayer == nullptr && displayedMin >= 0) {
        for (int i = displayedMin; i <= displayedMax && i < static_cast<int>(pages.size()); ++i) {
            if (pages[i].layer != nullptr) {
                pages[i].layer->clearChangeFlags();
            }
        }
    }
}

void CBackLog::onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned) {
    layoutPages(world, combinedAlpha);
}

void CBackLog::onDraw(const CMatrix2D& world, float combinedAlpha, unsigned) {
    if (boundLayer != nullptr || displayedMin < 0) {
        return;
    }
    for (int i = displayedMin; i <= displayedMax && i < static_cast<int>(pages.size()); ++i) {
        if (pages[i].layer != nullptr) {
            pages[i].layer->draw(world, combinedAlpha);
        }
    }
}

}  // namespace velmora
