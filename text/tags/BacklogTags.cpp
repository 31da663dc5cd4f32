// The backlog: "backlog" (the bound view's settings), "backloglayer" (the free-scroll view in the layer
// tree, its margins and its state as variables) and "writebacklog".
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/StringUtils.h"
#include "graphics/CStage.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "graphics/tags/LayerTagSupport.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"
#include "text/CBackLog.h"

namespace velmora {

namespace {

const char kNoMessageLayer[] = "メッセージレイヤーがありません。(%s)";
const char kLayerNotPlaced[] = "指定されたレイヤーに置けません。(%s)";
const char kClearedShownPages[] = "表示中のバックログを閉じてからページを消去しました。";
const char kPagesShown[] = "バックログの表示中はページを消去できません。";

// "0" and the empty value are off.
bool isSet(const std::string& value) {
    // Only the exact text "0" is off, so values such as "00" or "false" count as on.
    return !value.empty() && value != "0";
}

}  // namespace

// The three tag names map to member handlers, called with the parsed block and a flag the handlers
// here ignore.
void CVelmora::registerBacklogTags() {
    addTag("backlog", &CVelmora::tagBacklog);
    addTag("backloglayer", &CVelmora::tagBackloglayer);
    addTag("writebacklog", &CVelmora::tagWritebacklog);
}

void CVelmora::tagBacklog(CScriptBlock& block, bool) {
    // Unlike includefont, allow is written on every call: any value but the text "0" allows the
    // backlog.
    backlogAllowed = block.getParam("allow") != "0";
    if (block.hasParam("includefont")) {
        backlogIncludeFont = block.getParam("includefont") != "0";
    }
    if (block.hasParam("messagelayer")) {
        backlogLayer = block.getParam("messagelayer");
        // Selecting an unknown id asks the stage to make it. Selecting the current layer straight
        // after keeps the backlog layer from becoming the current one.
        if (stage->messageLayers.count(backlogLayer) == 0) {
            // Made apart from the tree, and the current message layer stays the current one.
            stage->selectMessageLayer(backlogLayer, 0);
            stage->selectMessageLayer(currentMessageLayer, 0);
            // Checked again because selecting can fail to make the layer; the name is still kept
            // in backlogLayer.
            if (stage->messageLayers.count(backlogLayer) == 0) {
                logBlock(LogWarning, &block, kNoMessageLayer, backlogLayer.c_str());
            }
        }
    }
    // The icon settings belong to the current message layer. A call without "layer" turns that
    // layer's icon off.
    CIconInfo& icon = backlogIcons[currentMessageLayer];
    icon.flag = block.hasParam("layer");
    if (icon.flag) {
        icon.layer = block.getParam("layer");
    }
    if (block.hasParam("hide")) {
        // "hide" replaces the whole set of hidden layers rather than adding to it.
        backlogHideLayers.clear();
        std::vector<std::string> pieces;
        splitText(block.getParam("hide").c_str(), pieces, ",", textEncoding);
        backlogHideLayers.insert(pieces.begin(), pieces.end());
    }
    // Any value but "0" clears, the empty one too.
    if (block.hasParam("clear") && block.getParam("clear") != "0") {
        // Read before clearPages, because clearing changes the bound layer and the displayed range
        // this test looks at.
        const bool shown = backLog->getBoundLayer() != nullptr || backLog->getDisplayedMin() >= 0;
        // The view lets go of its pages before they go; an open backlog mode then closes on its next frame.
        backLog->clearPages();
        if (shown) {
            logBlock(LogTrace, &block, kClearedShownPages);
        }
    }
}

void CVelmora::tagBackloglayer(CScriptBlock& block, bool) {
    if (block.hasParam("id")) {
        backlogLayer = block.getParam("id");
    }
    if (block.hasParam("write")) {
        writeBacklog = isSet(block.getParam("write"));
    }
    if (block.hasParam("includefont")) {
        backlogIncludeFont = isSet(block.getParam("includefont"));
    }
    if (block.hasParam("bind")) {
        if (isSet(block.getParam("bind"))) {
            // With no pages yet, "bind" does nothing and logs nothing.
            if (backLog->getPageCount() != 0) {
                if (backlogLayer.empty()) {
                    logBlock(LogWarning, &block, kLayerNotPlaced, backlogLayer.c_str());
                } else if (stage->getRoot()->exceedsDepthLimit(backlogLayer, nullptr)) {
                    logBlock(LogError, &block, kLayerTooDeep, kMaxLayerDepth);
                } else {
                    backLog->prepareFreeScroll();
                    auto node = std::make_shared<CVelmoraLayer>(true, stage->getRenderer(),
                                                                stage->getSurfaceManager(), backLog);
                    stage->getRoot()->setChild(backlogLayer, node);
                    // setChild may refuse the node, so the node is looked up again to confirm it
                    // was placed.
                    if (stage->getRoot()->findChild(backlogLayer) != node) {
                        logBlock(LogWarning, &block, kLayerNotPlaced, backlogLayer.c_str());
                    }
                }
            }
        } else {
            // Unbinding detaches the node when a layer id is known, then releases the backlog's
            // view in every case.
            if (!backlogLayer.empty()) {
                stage->getRoot()->setChild(backlogLayer, nullptr);
            }
            backLog->release();
        }
    }
    if (block.hasParam("clear")) {
        // A displayed minimum of -1 means no page is shown; only then is clearing allowed.
        if (backLog->getDisplayedMin() == -1) {
            backLog->clearPages();
        } else {
            logBlock(LogTrace, &block, kPagesShown);
        }
    }
    // Each query writes the value into the variable whose name is the parameter's value.
    auto query = [&](const char* key, int32_t value) {
        if (block.hasParam(key)) {
            variables->setInt(block.getParam(key), value);
        }
    };
    // The queries run after any clear, so a clear in the same tag reports a page count of 0.
    query("get_page_size", static_cast<int32_t>(backLog->getPageCount()));
    query("get_displayed_page_min", backLog->getDisplayedMin());
    query("get_displayed_page_max", backLog->getDisplayedMax());
    query("get_scroll_max", static_cast<int32_t>(backLog->getScrollMax()));
    if (block.hasParam("page")) {
        const int32_t page = block.getIntParam("page");
        // Annotation and offset are reported only for an index inside [0, page count); other
        // indexes set nothing.
        if (page >= 0 && static_cast<size_t>(page) < backLog->getPageCount()) {
            if (block.hasParam("get_page_annotation")) {
                variables->setString(block.getParam("get_page_annotation"),
                                     backLog->getPage(page).annotation);
            }
            query("get_page_offset", static_cast<int32_t>(backLog->getPage(page).offset));
        }
    }
    for (auto [key, margin] : {std::pair{"set_margin_top", &backLog->marginTop},
                               std::pair{"set_margin_middle", &backLog->marginMiddle},
                               std::pair{"set_margin_bottom", &backLog->marginBottom}}) {
        // strtof turns unreadable text into 0, which is finite and is stored. Only "inf" or "nan"
        // are rejected; "12.5" sets 12.5.
        const float value = std::strtof(block.getParam(key).c_str(), nullptr);
        if (block.hasParam(key) && std::isfinite(value)) {
            *margin = value;
        }
    }
}

void CVelmora::tagWritebacklog(CScriptBlock& block, bool) {
    // Unlike backloglayer's "write", this sets writeBacklog on every call, whether or not "mode"
    // is given.
    writeBacklog = block.isParamOn("mode");
}

}  // namespace velmora
