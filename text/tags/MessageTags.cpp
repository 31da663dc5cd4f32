// Message text: the click wait "@", "wait", "print" (plain script text), "rt", "rp", "scein", "sceout",
// "chgmsg", "/chgmsg" and "glyph"; and the message layers the stage makes for them.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/Clock.h"
#include "foundation/TextEncoding.h"
#include "graphics/CStage.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "media/CSoundManager.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"
#include "text/CBackLog.h"
#include "text/CLinkableTextLayer.h"
#include "text/MessageLayerFactory.h"

namespace velmora {

namespace {

const char kOverflow[] = "メッセージレイヤーがあふれました。(%s)";
// The same, when the overflow cuts a link: the page turns and the link goes on, or the rest is dropped.
const char kOverflowInLink[] = "メッセージレイヤーがあふれました。リンクは次のページに続きます。(%s)";
const char kOverflowCutsLink[] = "メッセージレイヤーがあふれました。リンクの途中で切れています。(%s)";
// A face that no font source opens; the text is drawn in another face.
const char kUnknownFace[] = "フォントが見つかりません。別のフォントで表示します。(%s)";
// The base text and ruby collected so far are shown where the text must appear.
const char kUnclosedRuby[] = "対になる/rubyタグが見つかりません。ここで閉じます。";
const char kLayerChanged[] = "メッセージレイヤーが %s に変更されました。";
const char kNoChgmsgPair[] = "対になるchgmsgタグが見つかりません。現在のメッセージレイヤーは %s です。";

// A block queued to run again has had its values worked out already: one that begins with "$" is queued as
// a literal of the expression language, which running the block again gives back unchanged (else the rest
// "$5" of a cut line would be worked out a second time, and print nothing). Without a quote character the
// value is left as it is.
CScriptBlock asWorkedOut(CScriptBlock block, const std::set<char>& quotes, int encoding) {
    if (quotes.empty()) {
        return block;
    }
    for (size_t i = 0; i < block.params.size(); ++i) {
        // By position, and the key kept: a changed value gives the parameters storage of their own.
        const CName key = block.params.begin()[i].first;
        const std::string value = block.params.begin()[i].second.str();
        if (value.empty() || value[0] != '$') {
            continue;
        }
        std::string literal = "$";
        literal += *quotes.begin();
        for (size_t at = 0; at < value.size();) {
            const size_t n = getCharacterLength(value.data(), at, value.size(), encoding);
            if (n == 1 && (value[at] == '\\' || quotes.count(value[at]) != 0)) {
                literal += '\\';
            }
            literal.append(value, at, n);
            at += n;
        }
        literal += *quotes.begin();
        block.params.insert_or_assign(key.str(), literal);
    }
    return block;
}

const CTextLayer::TweenList& tweensOf(const std::map<std::string, CTextLayer::TweenList>& lists,
                                      const std::string& id) {
    static const CTextLayer::TweenList empty;
    auto found = lists.find(id);
    return found == lists.end() ? empty : found->second;
}

}  // namespace

void CVelmora::registerMessageTags() {
    addTag("@", &CVelmora::tagClickWait);
    addTag("wait", &CVelmora::tagWait);
    addPageTag("print", &CVelmora::tagPrint);
    addPageTag("rt", &CVelmora::tagRt);
    addTag("rp", &CVelmora::tagRp);
    addPageTag("scein", &CVelmora::tagScein);
    addPageTag("sceout", &CVelmora::tagSceout);
    addTag("chgmsg", &CVelmora::tagChgmsg);
    addTag("/chgmsg", &CVelmora::tagChgmsgEnd);
    addTag("glyph", &CVelmora::tagGlyph);
    registerTextStyleTags();
    registerLinkTags();
    stage->setMessageLayerMaker(makeMessageLayer);
}

CLinkableTextLayer* CVelmora::getTextLayer() const {
    return dynamic_cast<CLinkableTextLayer*>(stage->getCurrentMessageLayer().get());
}

void CVelmora::recordText(const CScriptBlock& block, bool replaying) {
    if (!replaying) {
        saveData->textHistory[currentMessageLayer].push_back(block);
    }
}

void CVelmora::hideMessageText() {
    if (CLinkableTextLayer* layer = getTextLayer()) {
        linksOnBeforeHiding = layer->hasEnabledLinks();
        layer->disableLinks();
        layer->resetAppearance();
        layer->showText(tweensOf(sceneOutTweens, currentMessageLayer), false);
    }
}

void CVelmora::showMessageText() {
    if (CLinkableTextLayer* layer = getTextLayer()) {
        // Links a click or "linkdisable" turned off stay off: showing the window again is no reset.
        if (linksOnBeforeHiding) {
            layer->enableLinks();
        }
        layer->resetAppearance();
        layer->showText(tweensOf(sceneInTweens, currentMessageLayer), false);
    }
    linksOnBeforeHiding = false;
}

void CVelmora::reportFailedFaces(const CScriptBlock& block) {
    if (CLinkableTextLayer* layer = getTextLayer(); layer != nullptr && layer->getFontRenderer() != nullptr) {
        for (const std::string& face : layer->getFontRenderer()->takeFailedFaces()) {
            logBlock(LogError, &block, kUnknownFace, face.c_str());
        }
    }
}

void CVelmora::closeOpenRuby(const CScriptBlock& block, bool replaying) {
    if (!rubyOpen) {
        return;
    }
    // A "/ruby" already waiting behind a page turn closes it there.
    for (const CScriptBlock& pending : caret.pendingBlocks) {
        if (pending.name == "/ruby") {
            return;
        }
    }
    logBlock(LogError, &block, kUnclosedRuby);
    CScriptBlock closing("/ruby", block.line);
    closing.file = block.file;
    tagRubyEnd(closing, replaying);
}

bool CVelmora::isTextAppearDone() const {
    const CLinkableTextLayer* layer = getTextLayer();
    return layer == nullptr || layer->isAppearTweenDone();
}

bool CVelmora::isTextClearDone() const {
    const CLinkableTextLayer* layer = getTextLayer();
    return layer == nullptr || layer->isClearTweenDone();
}

void CVelmora::completeTextAppear() {
    if (CLinkableTextLayer* layer = getTextLayer()) {
        layer->completeAppearTweens();
    }
}

void CVelmora::showPendingText() {
    if (CLinkableTextLayer* layer = getTextLayer()) {
        layer->showText(isSkipping() ? instantTweens : tweensOf(textAppearTweens, currentMessageLayer), true);
    }
}

void CVelmora::tagClickWait(CScriptBlock& block, bool replaying) {
    closeOpenRuby(block, replaying);
    showPendingText();
    if (caret.status == Dead) {
        return;  // a slot restore is replaying
    }
    // setStatus calls the click-wait hook and saves unless skipping.
    beginWait(ClickWait);
}

void CVelmora::tagWait(CScriptBlock& block, bool replaying) {
    int input = block.getIntParam("input");
    if (input == 2 && isSkipping()) {
        return;
    }
    closeOpenRuby(block, replaying);
    CLinkableTextLayer* layer = getTextLayer();
    // What the wait waits for, armed as the wait begins: a wait it interrupts keeps its own.
    CCaret::SWaitFor waitFor;
    if (block.hasParam("se")) {
        auto channel = seChannels.find(block.getParam("se"));
        if (channel == seChannels.end()) {
            return;
        }
        if (block.hasParam("time")) {
            // A delay after the sound's start; a sound that is not playing has no start and gives no wait.
            uint32_t start = seManager->getStartTime(channel->second);
            if (start == 0) {
                return;
            }
            waitFor.waitTime = true;
            waitFor.waitUntil = start + static_cast<uint32_t>(block.getIntParam("time"));
            if (waitFor.waitUntil == 0) {
                waitFor.waitUntil = 1;
            }
        } else {
            waitFor.waitSe = true;
            waitFor.waitSeChannel = channel->first;
            waitFor.waitSeId = channel->second;
        }
    } else if (block.hasParam("video")) {
        waitFor.waitVideo = true;
        waitFor.waitVideoLayer = block.getParam("video");
    } else {
        int scenario = block.getIntParam("scenario");
        if (scenario == 1) {
            waitFor.waitText = true;
            if (layer != nullptr) {
                layer->showText(tweensOf(textAppearTweens, currentMessageLayer), true);
            }
        } else if (scenario == 2) {
            waitFor.waitTextClear = true;
        } else {
            waitFor.waitTime = true;
            waitFor.waitUntil = getMilliseconds() + static_cast<uint32_t>(block.getIntParam("time"));
            if (waitFor.waitUntil == 0) {
                waitFor.waitUntil = 1;
            }
            if (layer != nullptr) {
                layer->showText(
                    isSkipping() ? instantTweens : tweensOf(textAppearTweens, currentMessageLayer), true);
            }
        }
    }
    beginWait(input == 1 ? ClickWait : TimedWait, &waitFor);
}

void CVelmora::tagPrint(CScriptBlock& block, bool replaying) {
    const std::string& data = block.getParam("data");
    CLinkableTextLayer* layer = getTextLayer();
    if (rubyOpen) {
        rubyBaseText += data;
    } else if (debugSkipTarget == 0 && layer != nullptr) {
        const char* start = data.c_str();
        const char* rest = nullptr;
        int32_t result = layer->print(start, &rest);
        reportFailedFaces(block);
        // A unit that cannot fit even on an empty page would turn pages forever: it is reported and dropped.
        while (result == -2 && layer->getCharCount() == 0 && layer->getCurrentLine() == 0) {
            logBlock(LogWarning, &block, kOverflow, rest);
            variables->setInt("s.overflowed", 1);
            rest += layer->unitLengthAt(rest);
            result = layer->print(rest, &rest);
        }
        if (result == -2) {
            CScriptBlock copy = block;
            copy.params["data"] = std::string(rest);
            overflowPage(block, rest, {copy});
            if (rest != start) {
                copy.params["data"] = std::string(start, rest);
                recordText(copy, replaying);
            }
            return;
        }
    }
    recordText(block, replaying);
}

bool CVelmora::overflowPage(const CScriptBlock& block, const char* text, std::vector<CScriptBlock> rest) {
    CLinkableTextLayer* layer = getTextLayer();
    auto link = linkBlocks.find(currentMessageLayer);
    const bool inLink = layer != nullptr && layer->isLinkOpen() && link != linkBlocks.end();
    auto stack = fontStacks.find(currentMessageLayer);
    const bool turnPage =
        stack == fontStacks.end() || stack->second.empty() || stack->second.back().overflow == 0;
    logBlock(LogWarning, &block, !inLink ? kOverflow : turnPage ? kOverflowInLink : kOverflowCutsLink, text);
    variables->setInt("s.overflowed", 1);
    if (!turnPage) {
        return false;
    }
    caret.pendingBlocks.emplace_back("@");
    caret.pendingBlocks.emplace_back("rp");
    if (inLink) {
        rest.insert(rest.begin(), link->second);
    }
    for (CScriptBlock& queued : rest) {
        caret.pendingBlocks.push_back(
            asWorkedOut(std::move(queued), variables->getQuoteChars(), textEncoding));
    }
    return true;
}

void CVelmora::tagRt(CScriptBlock& block, bool replaying) {
    closeOpenRuby(block, replaying);
    if (CLinkableTextLayer* layer = getTextLayer()) {
        layer->newLine(block.isParamOn("omitblankline"));
    }
    recordText(block, replaying);
}

void CVelmora::tagRp(CScriptBlock& block, bool replaying) {
    closeOpenRuby(block, replaying);
    CLinkableTextLayer* layer = getTextLayer();
    if (!replaying) {
        const bool toBacklog = block.hasParam("backlog") ? block.getParam("backlog") != "0" : writeBacklog;
        if (toBacklog) {
            backLog->addPage(layer, saveData->pageFontStacks[currentMessageLayer],
                             saveData->textHistory[currentMessageLayer], backlogIncludeFont,
                             variables->getString("s.backlog.annotation"));
        }
        saveData->textHistory[currentMessageLayer].clear();
        saveData->pageFontStacks[currentMessageLayer] = fontStacks[currentMessageLayer];
        for (auto [current, pageStart] : saveData->ruleBlocks()) {
            auto found = current->find(currentMessageLayer);
            if (found != current->end()) {
                (*pageStart)[currentMessageLayer] = found->second;
                current->erase(found);
            }
        }
    }
    if (layer != nullptr) {
        if (isSkipping()) {
            layer->clear();
        } else {
            layer->clearText(tweensOf(textClearTweens, currentMessageLayer));
        }
    }
}

void CVelmora::tagScein(CScriptBlock& block, bool replaying) {
    if (CLinkableTextLayer* layer = getTextLayer()) {
        layer->resetAppearance();
        layer->showText(tweensOf(sceneInTweens, currentMessageLayer), false);
    }
    recordText(block, replaying);
}

void CVelmora::tagSceout(CScriptBlock& block, bool replaying) {
    if (CLinkableTextLayer* layer = getTextLayer()) {
        layer->resetAppearance();
        layer->showText(tweensOf(sceneOutTweens, currentMessageLayer), false);
    }
    recordText(block, replaying);
}

void CVelmora::tagChgmsg(CScriptBlock& block, bool) {
    const std::string id = block.hasParam("id") ? block.getParam("id") : std::to_string(nextRandom());
    int placement = 0;
    if (block.hasParam("layered")) {
        placement = block.getParam("layered") == "0" ? -1 : 1;
    }
    // Whatever is refused below, the layer being left is stacked: the "/chgmsg" of this tag then comes back
    // to it, and the pairs around this one keep theirs.
    if (block.getParam("stack") != "0") {
        pushMessageLayer(block);
    }
    // A layer the tree cannot hold is refused before anything changes: the current one stays.
    if (placement > 0 && refusesLayerPath(block, id)) {
        return;
    }
    // The glyph belongs to the layer being left.
    hideClickWaitGlyph();
    // A layer that is not made leaves the text where it was. The layers stay until the game starts over,
    // so the limit is told once.
    if (stage->selectMessageLayer(id, placement)) {
        // The layers' own limit, when it was met making it, is told where this tag stands.
        if (!logLimitsMet(block)) {
            tellLimit(ELimit::MessageLayers, block, CStage::kTooManyMessageLayers, CStage::kMaxMessageLayers);
        }
        return;
    }
    if (placement < 0) {
        saveData->tagHistory.erase(id);
    }
    currentMessageLayer = id;
    if (fontStacks.count(currentMessageLayer) == 0) {
        if (CLinkableTextLayer* layer = getTextLayer()) {
            layer->property = defaultFont;
        }
        fontStacks[currentMessageLayer].push_back(defaultFont);
        saveData->pageFontStacks[currentMessageLayer] = fontStacks[currentMessageLayer];
    }
    variables->setString("s.current_message_layer", currentMessageLayer);
    logBlock(LogTrace, &block, kLayerChanged, currentMessageLayer.c_str());
}

void CVelmora::pushMessageLayer(const CScriptBlock& block) {
    if (messageLayerStack.size() >= kMaxMessageLayerStack) {
        tellLimit(ELimit::MessageLayerStack, block, kMessageLayerStackFull, kMaxMessageLayerStack,
                  LogWarning);
        messageLayerStack.pop_front();
    }
    messageLayerStack.push_back(currentMessageLayer);
}

void CVelmora::tagChgmsgEnd(CScriptBlock& block, bool) {
    if (messageLayerStack.empty()) {
        logBlock(LogTrace, &block, kNoChgmsgPair, currentMessageLayer.c_str());
        return;
    }
    hideClickWaitGlyph();
    currentMessageLayer = messageLayerStack.back();
    messageLayerStack.pop_back();
    stage->selectMessageLayer(currentMessageLayer, 0);
    variables->setString("s.current_message_layer", currentMessageLayer);
    logBlock(LogTrace, &block, kLayerChanged, currentMessageLayer.c_str());
}

void CVelmora::tagGlyph(CScriptBlock& block, bool) {
    CGlyphInfo& info = glyphInfos[currentMessageLayer];
    reportedGlyphLayers.clear();
    info.hasLineGlyph = block.hasParam("layer");
    info.lineLayer = block.getParam("layer");
    if (block.hasParam("left")) {
        info.linePosition.setX(block.getIntParam("left"));
    }
    if (block.hasParam("top")) {
        info.linePosition.setY(block.getIntParam("top"));
    }
    if (block.hasParam("rplayer")) {
        info.hasPageGlyph = true;
        info.pageLayer = block.getParam("rplayer");
        if (block.hasParam("rpleft")) {
            info.pagePosition.setX(block.getIntParam("rpleft"));
        }
        if (block.hasParam("rptop")) {
            info.pagePosition.setY(block.getIntParam("rptop"));
        }
    } else {
        info.hasPageGlyph = info.hasLineGlyph;
        info.pageLayer = info.lineLayer;
        info.pagePosition = info.linePosition;
    }
    if (block.hasParam("homing")) {
        info.homing = block.getParam("homing") != "0";
    }
}

}  // namespace velmora
