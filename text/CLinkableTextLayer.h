#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "text/CTextLayer.h"

namespace velmora {

// The message layer class: a text layer whose runs of characters can be links, for choices and the
// backlog's voice links. Characters made while a link is open carry a highlight layer that receives the
// pointer; once per frame each link gathers its characters' clicks and hovering and calls its callbacks.
// A click disables every link of the layer until enableLinks.
class CLinkableTextLayer : public CTextLayer {
public:
    using Callback = std::function<void()>;

    class CLinkableOneChar : public COneChar {
    public:
        CLinkableOneChar() = default;
        CLinkableOneChar(CLinkableTextLayer& owner, int code, bool ruby);
        ~CLinkableOneChar() override;

        std::unique_ptr<IDisplayObject> clone(bool copyState) const override;
        unsigned getChangeFlags() const override;
        void clearChangeFlags() override;
        void onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;
        void onDraw(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;

        virtual void enable();
        virtual void disable();
        virtual void onLinkOver();
        virtual void onLinkOut();
        virtual void markClicked() { clicked = true; }
        virtual void markHover() { hovered = true; }
        virtual void clearHover() { hovered = false; }

        bool clicked = false;
        bool hovered = false;
        int32_t linkKind = 0;
        std::shared_ptr<ILayer> highlight;
        // Box link: the id of the last hover tween; colour link: 1 while the recoloured copy shows.
        int32_t hoverState = 0;

    private:
        // The source's highlight, taken over by a clone.
        mutable std::shared_ptr<ILayer> movedHighlight;
    };

    class COneLink {
    public:
        COneLink(CLinkableTextLayer* owner, Callback onClick, Callback onRollover, Callback onRollout);
        virtual ~COneLink() = default;
        // Once per frame: clicks first (every link of the layer is disabled), then hover changes.
        virtual void update();

        std::vector<CLinkableOneChar*> chars;
        CLinkableTextLayer* owner;
        Callback onClick;
        Callback onRollover;
        Callback onRollout;
        bool hovered = false;
    };

    CLinkableTextLayer(std::shared_ptr<CFontRenderer> fontRenderer,
                       std::shared_ptr<IGraphicsRenderer> graphicsRenderer);
    ~CLinkableTextLayer() override;

    bool placeBlock(std::unique_ptr<COneBlock> block) override;
    void clearText(const TweenList& tweens) override;
    std::unique_ptr<COneChar> createChar(int code, bool ruby) override;
    void finalizeLayout() override;
    std::unique_ptr<IDisplayObject> clone(bool copyState) const override;
    void onUpdate(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;
    // A layer with this one's style and rules and an empty page. Unlike clone it leaves this layer's page,
    // links and highlights where they are.
    std::shared_ptr<CLinkableTextLayer> copyWithoutText() const;

    virtual void beginLink(Callback onClick, Callback onRollover, Callback onRollout);
    virtual void beginColorLink(Callback onClick, Callback onRollover, Callback onRollout,
                                std::vector<uint32_t> colors);
    virtual void endLink();
    virtual void enableLinks();
    virtual void disableLinks();
    // Whether any link of the page answers a click.
    bool hasEnabledLinks() const;

    const std::vector<std::shared_ptr<COneLink>>& getLinks() const { return links; }
    bool isLinkOpen() const { return linkOpen; }

protected:
    CLinkableTextLayer() = default;

    int32_t linkKind = 0;
    std::vector<uint32_t> linkColors;
    std::vector<std::shared_ptr<COneLink>> links;
    bool linkOpen = false;
};

}  // namespace velmora
