/*
 * Makes runs of characters into clickable links. beginLink or beginColorLink opens a link, every
 * block placed while it is open adds its text and ruby characters to the newest link, and endLink
 * or finalizeLayout closes it. Each linked character carries a highlight layer whose event
 * handlers set its clicked and hovered flags: for kind 0 a white box whose alpha pulses while
 * hovered, for kind 1 the character re-rendered in the link colours that replaces the glyph while
 * hovered. On each update every link gathers its characters' flags; a click disables all links and
 * runs onClick, and a change of hover runs the over or out effects and callbacks. clone moves
 * highlights and links to the copy so handlers report to the characters that stay on screen.
 */
#include "text/CLinkableTextLayer.h"

#include <cmath>
#include <unordered_map>
#include <utility>

#include "graphics/layer/CLayerSet.h"
#include "graphics/tween/TTween.h"
#include "graphics/tween/TweenRegistry.h"

namespace velmora {

namespace {

// The hover box pulses between 0 and this alpha, each pass taking kHoverTime.
constexpr float kHoverAlpha = 0.5f;
constexpr unsigned kHoverTime = 500;

// Pairs each linked character of a layer with the one at the same place in a copy of its lines.
void mapChars(const std::vector<std::unique_ptr<CTextLayer::COneLine>>& from,
              const std::vector<std::unique_ptr<CTextLayer::COneLine>>& to,
              std::unordered_map<const CTextLayer::COneChar*, CTextLayer::COneChar*>& map) {
    // Characters are paired by line, block and index; the shorter list ends the walk, so a
    // character with no counterpart has no entry and drops out of its link.
    for (size_t l = 0; l < from.size() && l < to.size(); ++l) {
        const auto& a = from[l]->blocks;
        const auto& b = to[l]->blocks;
        for (size_t k = 0; k < a.size() && k < b.size(); ++k) {
            for (size_t i = 0; i < a[k]->textChars.size() && i < b[k]->textChars.size(); ++i) {
                map[a[k]->textChars[i].get()] = b[k]->textChars[i].get();
            }
            for (size_t i = 0; i < a[k]->rubyChars.size() && i < b[k]->rubyChars.size(); ++i) {
                map[a[k]->rubyChars[i].get()] = b[k]->rubyChars[i].get();
            }
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Linked characters

CLinkableTextLayer::CLinkableOneChar::CLinkableOneChar(CLinkableTextLayer& owner, int code, bool ruby)
    : COneChar(owner, code, ruby) {
    // The kind is kept even outside a link; without an open link the character gets no highlight
    // and no handlers.
    linkKind = owner.linkKind;
    if (!owner.linkOpen) {
        return;
    }
    const CProperty& s = owner.property;
    if (linkKind == 0) {
        // Ruby characters cover the ruby row from the top spacing; body characters cover size,
        // middle spacing, shadow, an outline on both sides and bottom spacing.
        const float h = ruby ? textExtent(s.rubysize) + s.spacetop + textExtent(s.rubyshadow) +
                                   2.0f * textExtent(s.rubyoutline)
                             : static_cast<float>(textSizeMagnitude(s.size)) + s.spacemiddle +
                                   textExtent(s.shadow) + 2.0f * textExtent(s.outline) + s.spacebottom;
        const std::shared_ptr<IGraphicsRenderer>& graphics = owner.getGraphicsRenderer();
        const int w = static_cast<int>(std::ceil(width));
        const int hh = static_cast<int>(std::ceil(h));
        // A box beyond 4096 pixels a side, or a surface that could not be made, leaves highlight
        // null and the character plain.
        if (graphics != nullptr && w > 0 && hh > 0 && w <= 4096 && hh <= 4096) {
            std::shared_ptr<ISurface> surface = graphics->createSurface();
            // create returns true on failure. The box is opaque white but starts at alpha 0, and
            // is raised by the spacing above the glyph so it covers that too.
            if (!surface->create(w, hh, kSurfaceArgb, 0)) {
                surface->lock();
                surface->fill(0xFFFFFFFF);
                surface->padEdges();
                highlight = graphics->createLayer();
                highlight->setSurface(surface);
                highlight->setTop(ruby ? -s.spacetop : -s.spacemiddle);
                highlight->setAlpha(0.0f);
                highlight->setLayerMode(1);
            }
        }
    } else {
        // beginColorLink pads linkColors to three entries, so indices 0 to 2 exist. The cell is
        // placed and clipped as the glyph itself is, on its atlas page.
        CFontRenderer::CCharSurface cell;
        const std::vector<uint32_t>& colors = owner.linkColors;
        owner.getFontRenderer()->renderChar(cell, code, colors[0], colors[1], colors[2]);
        if (cell.page != nullptr && owner.getGraphicsRenderer() != nullptr) {
            highlight = owner.getGraphicsRenderer()->createLayer();
            highlight->setSurface(cell.page);
            highlight->setLeft(cell.offsetX);
            highlight->setTop(cell.offsetY);
            highlight->setClipRect(cell.cell);
            highlight->setLayerMode(s.layermode);
        }
    }
    // Runs last so handlers are set only on a highlight that was made.
    enable();
}

CLinkableTextLayer::CLinkableOneChar::~CLinkableOneChar() {
    // Only a running pulse is stopped; a colour link has no tween.
    if (linkKind == 0 && hoverState > 0) {
        if (ITween* tween = findTween(hoverState)) {
            tween->stop();
        }
    }
}

// Without copyState the result is a blank character.
std::unique_ptr<IDisplayObject> CLinkableTextLayer::CLinkableOneChar::clone(bool copyState) const {
    auto copyOf = std::make_unique<CLinkableOneChar>();
    if (!copyState) {
        return copyOf;
    }
    copyOf->copyChar(*this);
    copyOf->clicked = clicked;
    copyOf->hovered = hovered;
    copyOf->linkKind = linkKind;
    copyOf->hoverState = hoverState;
    // The highlight moves to the copy. Its handlers, where the character is enabled, now report to the
    // copy: the source may go first, whether its character is on the page or in the page fading out.
    auto* self = const_cast<CLinkableOneChar*>(this);
    // The source's hover state is cleared so its destructor does not stop the pulse that now
    // drives the copy's highlight. Handlers are set again on the copy only where the source had
    // them, as the old ones captured the source.
    copyOf->highlight = std::move(self->highlight);
    self->highlight.reset();
    self->hoverState = 0;
    if (copyOf->highlight != nullptr && copyOf->highlight->getEventHandler(ILayer::Click) != nullptr) {
        copyOf->enable();
    }
    return copyOf;
}

// Kind 0 always draws its highlight; kind 1 draws it only while hovered.
unsigned CLinkableTextLayer::CLinkableOneChar::getChangeFlags() const {
    // A colour link's recoloured copy changes nothing on screen while it is not drawn.
    const bool drawn = highlight != nullptr && (linkKind == 0 || hoverState != 0);
    return COneChar::getChangeFlags() | (drawn ? highlight->getChangeFlags() : 0u);
}

void CLinkableTextLayer::CLinkableOneChar::clearChangeFlags() {
    COneChar::clearChangeFlags();
    if (highlight != nullptr) {
        highlight->clearChangeFlags();
    }
}

void CLinkableTextLayer::CLinkableOneChar::onUpdate(const CMatrix2D& world, float combinedAlpha,
                                                    unsigned changes) {
    COneChar::onUpdate(world, combinedAlpha, changes);
    // The local reference keeps the highlight alive through its own update.
    if (const std::shared_ptr<ILayer> held = highlight) {
        held->update(world, combinedAlpha);
    }
}

void CLinkableTextLayer::CLinkableOneChar::onDraw(const CMatrix2D& world, float combinedAlpha,
                                                  unsigned changes) {
    // While a colour link is hovered, the recoloured copy is drawn in place of the glyph.
    const bool recoloured = linkKind == 1 && hoverState != 0;
    if (!recoloured) {
        COneChar::onDraw(world, combinedAlpha, changes);
    }
    if (highlight != nullptr && (linkKind == 0 || recoloured)) {
        highlight->draw(world, combinedAlpha);
    }
}

void CLinkableTextLayer::CLinkableOneChar::enable() {
    if (highlight == nullptr) {
        return;
    }
    // The handlers capture this character, so they only set flags; COneLink::update acts on them.
    highlight->setEventHandler(ILayer::Click, [this] { markClicked(); });
    highlight->setEventHandler(ILayer::Rollover, [this] { markHover(); });
    highlight->setEventHandler(ILayer::Rollout, [this] { clearHover(); });
}

// The click and hover flags are cleared and the handlers removed, so hasEnabledLinks reports false
// for this character.
void CLinkableTextLayer::CLinkableOneChar::disable() {
    clicked = false;
    hovered = false;
    if (linkKind == 0 && hoverState > 0) {
        if (ITween* tween = findTween(hoverState)) {
            tween->stop();
        }
    }
    if (highlight == nullptr) {
        return;
    }
    if (linkKind == 0) {
        highlight->setAlpha(0.0f);
    }
    for (int type : {ILayer::Click, ILayer::Rollover, ILayer::Rollout}) {
        highlight->setEventHandler(type, nullptr);
    }
}

void CLinkableTextLayer::CLinkableOneChar::onLinkOver() {
    if (linkKind != 0) {
        if (highlight != nullptr) {
            hoverState = 1;
            // The recoloured copy takes the glyph's place: the frame shows something else.
            addChangeFlags(kChangeContent);
        }
        return;
    }
    // A pulse already running is stopped before a new one starts, so two tweens never drive one
    // box.
    if (hoverState > 0) {
        if (ITween* tween = findTween(hoverState)) {
            tween->stop();
        }
    }
    if (highlight == nullptr) {
        return;
    }
    std::shared_ptr<ILayer> target = highlight;
    auto* tween =
        new TTween<float>([target](float v) { target->setAlpha(v); }, 0.0f, kHoverAlpha, kHoverTime, 0);
    // A yoyo of -1 keeps the pulse going until onLinkOut gives it a finite count.
    tween->yoyo = -1;
    hoverState = registerTween(tween);
}

void CLinkableTextLayer::CLinkableOneChar::onLinkOut() {
    // Marks a change only when the recoloured copy was showing.
    if (linkKind != 0) {
        if (hoverState != 0) {
            addChangeFlags(kChangeContent);
        }
        hoverState = 0;
        return;
    }
    // Kind 0 holds a positive tween id only while a pulse runs.
    if (hoverState <= 0) {
        return;
    }
    if (auto* tween = dynamic_cast<TTween<float>*>(findTween(hoverState))) {
        // Ends after the way back to 0: one more pass when it is brightening, none when already dimming.
        tween->yoyo = tween->to > tween->from ? 1 : 0;
    }
}

// ---------------------------------------------------------------------------------------------------
// Links

CLinkableTextLayer::COneLink::COneLink(CLinkableTextLayer* owner, Callback onClick, Callback onRollover,
                                       Callback onRollout)
    : owner(owner),
      onClick(std::move(onClick)),
      onRollover(std::move(onRollover)),
      onRollout(std::move(onRollout)) {}

// A click is taken once: each character's flag is cleared as it is read. Hover is not cleared, as
// it lasts until the rollout handler.
void CLinkableTextLayer::COneLink::update() {
    bool clickedNow = false;
    bool hoveredNow = false;
    for (CLinkableOneChar* c : chars) {
        clickedNow = clickedNow || c->clicked;
        c->clicked = false;
        hoveredNow = hoveredNow || c->hovered;
    }
    if (clickedNow) {
        // All links are disabled before the callback runs, so no second click is taken. The
        // callback is copied because it may clear the page and with it this link.
        owner->disableLinks();
        hovered = false;
        if (const Callback call = onClick) {
            call();
        }
        return;
    }
    // Effects and callbacks run only when the link's hover changes, not on every frame it is
    // hovered.
    if (!hovered && hoveredNow) {
        for (CLinkableOneChar* c : chars) {
            c->onLinkOver();
        }
        hovered = true;
        if (const Callback call = onRollover) {
            call();
        }
    } else if (hovered && !hoveredNow) {
        for (CLinkableOneChar* c : chars) {
            c->onLinkOut();
        }
        hovered = false;
        if (const Callback call = onRollout) {
            call();
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// The layer

CLinkableTextLayer::CLinkableTextLayer(std::shared_ptr<CFontRenderer> fonts,
                                       std::shared_ptr<IGraphicsRenderer> graphics)
    : CTextLayer(std::move(fonts), std::move(graphics)) {}

// Links hold raw pointers to characters owned by the lines, so they go before the base layer
// destroys those lines.
CLinkableTextLayer::~CLinkableTextLayer() {
    links.clear();
    linkColors.clear();
}

std::unique_ptr<CTextLayer::COneChar> CLinkableTextLayer::createChar(int code, bool ruby) {
    return std::make_unique<CLinkableOneChar>(*this, code, ruby);
}

// The pointer is taken before the block moves; the base returns true on failure, and then no
// characters join the link.
bool CLinkableTextLayer::placeBlock(std::unique_ptr<COneBlock> block) {
    COneBlock* placed = block.get();
    if (CTextLayer::placeBlock(std::move(block))) {
        return true;
    }
    if (linkOpen && !links.empty()) {
        COneLink& link = *links.back();
        for (const auto* list : {&placed->textChars, &placed->rubyChars}) {
            for (const auto& c : *list) {
                if (auto* linked = dynamic_cast<CLinkableOneChar*>(c.get())) {
                    link.chars.push_back(linked);
                }
            }
        }
    }
    return false;
}

// The characters are gone with the text, so the links go and any open link closes.
void CLinkableTextLayer::clearText(const TweenList& tweens) {
    CTextLayer::clearText(tweens);
    links.clear();
    linkOpen = false;
}

void CLinkableTextLayer::finalizeLayout() {
    // Closes an open link so text laid out later does not join it.
    if (linkOpen) {
        endLink();
    }
    CTextLayer::finalizeLayout();
}

std::unique_ptr<IDisplayObject> CLinkableTextLayer::clone(bool copyState) const {
    std::unique_ptr<CLinkableTextLayer> copyOf(new CLinkableTextLayer());
    if (!copyState) {
        return copyOf;
    }
    auto* self = const_cast<CLinkableTextLayer*>(this);
    // The copy's characters are new objects: tweens still moving the source's would be lost with it. The
    // page fading out ends faded, or the copy would show it again for good.
    self->completeAppearTweens();
    // Appear tweens complete and clear tweens finish on the source, so nothing is left moving
    // characters the copy does not own.
    finishAll(self->clearTweens);
    copyOf->copyText(*this);
    copyOf->linkKind = linkKind;
    copyOf->linkColors = linkColors;
    copyOf->linkOpen = linkOpen;
    // The links follow the characters to the copy (the characters' clones took the highlights along).
    std::unordered_map<const COneChar*, COneChar*> map;
    // The map is built after copyText, while the source's characters still exist, so each link is
    // rebuilt from the matching copies.
    mapChars(lines, copyOf->lines, map);
    for (const auto& link : links) {
        auto moved =
            std::make_shared<COneLink>(copyOf.get(), link->onClick, link->onRollover, link->onRollout);
        moved->hovered = link->hovered;
        for (CLinkableOneChar* c : link->chars) {
            auto found = map.find(c);
            if (found != map.end()) {
                if (auto* linked = dynamic_cast<CLinkableOneChar*>(found->second)) {
                    moved->chars.push_back(linked);
                }
            }
        }
        copyOf->links.push_back(std::move(moved));
    }
    // The source keeps no links: its characters no longer have highlights.
    self->links.clear();
    self->linkOpen = false;
    return copyOf;
}

// Same settings and link style with one empty line, no links and no open link.
std::shared_ptr<CLinkableTextLayer> CLinkableTextLayer::copyWithoutText() const {
    std::shared_ptr<CLinkableTextLayer> copyOf(new CLinkableTextLayer());
    copyOf->copyTextSettings(*this);
    copyOf->linkKind = linkKind;
    copyOf->linkColors = linkColors;
    copyOf->lines.push_back(copyOf->createLine());
    return copyOf;
}

void CLinkableTextLayer::onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned changes) {
    CTextLayer::onUpdate(world, combinedAlpha, changes);
    // A callback may clear the page (and the links with it): the list is walked as it was, and stops once
    // it is gone.
    const std::vector<std::shared_ptr<COneLink>> current = links;
    for (const auto& link : current) {
        if (links.empty() || links.front() != current.front()) {
            break;
        }
        link->update();
    }
}

void CLinkableTextLayer::beginLink(Callback onClick, Callback onRollover, Callback onRollout) {
    if (linkOpen) {
        endLink();
    }
    // The kind is set before any character of the link is made, as each character reads it when
    // created.
    linkKind = 0;
    links.push_back(
        std::make_shared<COneLink>(this, std::move(onClick), std::move(onRollover), std::move(onRollout)));
    linkOpen = true;
}

void CLinkableTextLayer::beginColorLink(Callback onClick, Callback onRollover, Callback onRollout,
                                        std::vector<uint32_t> colors) {
    if (linkOpen) {
        endLink();
    }
    linkKind = 1;
    // Padded with 0, or cut, to exactly three colours, which the characters index.
    colors.resize(3, 0);
    linkColors = std::move(colors);
    links.push_back(
        std::make_shared<COneLink>(this, std::move(onClick), std::move(onRollover), std::move(onRollout)));
    linkOpen = true;
}

void CLinkableTextLayer::endLink() {
    linkOpen = false;
}

void CLinkableTextLayer::enableLinks() {
    for (const auto& link : links) {
        for (CLinkableOneChar* c : link->chars) {
            c->enable();
        }
    }
}

void CLinkableTextLayer::disableLinks() {
    for (const auto& link : links) {
        for (CLinkableOneChar* c : link->chars) {
            c->disable();
        }
    }
}

bool CLinkableTextLayer::hasEnabledLinks() const {
    for (const auto& link : links) {
        for (const CLinkableOneChar* c : link->chars) {
            // A character counts as enabled while its highlight has a click handler.
            if (c->highlight != nullptr && c->highlight->getEventHandler(ILayer::Click) != nullptr) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace velmora
