// Links in message text: "link", "/link", "linkreset" (also "linkenable") and "linkdisable".
#include <cstdlib>
#include <string>
#include <vector>

#include "script/CVelmora.h"
#include "text/CLinkableTextLayer.h"

namespace velmora {

namespace {

// A colour as the link tag reads it: hexadecimal with an optional 0x; unreadable text gives 0.
uint32_t readColor(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

}  // namespace

void CVelmora::registerLinkTags() {
    addPageTag("link", &CVelmora::tagLink);
    addPageTag("/link", &CVelmora::tagLinkEnd, true);
    addTag("linkreset", &CVelmora::tagLinkreset);
    addTag("linkenable", &CVelmora::tagLinkreset);
    addTag("linkdisable", &CVelmora::tagLinkdisable);
}

void CVelmora::tagLink(CScriptBlock& block, bool replaying) {
    if (!block.hasParam("file")) {
        block.params["file"] = caret.file;
    }
    if (CLinkableTextLayer* layer = getTextLayer()) {
        const CScriptBlock target = eventTarget(block, replaying);
        auto onClick = [this, target] { dispatchEvent(target); };
        const std::string& type = block.getParam("type");
        if (!block.hasParam("type") || type == "0") {
            layer->beginLink(onClick, nullptr, nullptr);
        } else if (type == "1") {
            layer->beginColorLink(
                onClick, nullptr, nullptr,
                {readColor(block.getParam("color")), readColor(block.getParam("shadowcolor")),
                 readColor(block.getParam("outlinecolor"))});
        }
        linkBlocks[currentMessageLayer] = block;
    }
    recordText(block, replaying);
}

void CVelmora::tagLinkEnd(CScriptBlock& block, bool replaying) {
    CLinkableTextLayer* layer = getTextLayer();
    const bool open = layer != nullptr && layer->isLinkOpen();
    if (layer != nullptr) {
        layer->endLink();
    }
    // On a full page only a link that was open is recorded as closed: "/link" without one changes nothing,
    // and the page grows no further than the links its own tags opened.
    if (open || !isPageFull()) {
        recordText(block, replaying);
    }
}

void CVelmora::tagLinkreset(CScriptBlock&, bool) {
    if (CLinkableTextLayer* layer = getTextLayer()) {
        layer->enableLinks();
    }
}

void CVelmora::tagLinkdisable(CScriptBlock&, bool) {
    if (CLinkableTextLayer* layer = getTextLayer()) {
        layer->disableLinks();
    }
}

}  // namespace velmora
