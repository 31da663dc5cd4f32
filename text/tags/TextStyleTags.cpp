// Text style and line-breaking rules of the current message layer: the font stack ("fontdefault",
// "fontinit", "font", "/font"), the text tween lists ("scetween"), "prohibit", "indent", "indentmodify",
// "wordparts" and ruby ("ruby", "/ruby").
#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/Numbers.h"
#include "foundation/TextEncoding.h"
#include "graphics/tween/EEaseType.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"
#include "text/CBackLog.h"
#include "text/CLinkableTextLayer.h"

namespace velmora {

namespace {

const char kNoFontPair[] = "対になるfontタグが見つかりません。";
const char kNestedRuby[] = "rubyタグは二重にできません。";
const char kNoRubyPair[] = "対になるrubyタグが見つかりません。";
const char kOverflow[] = "メッセージレイヤーがあふれました。(%s)";

// The characters of a parameter, split by the game's encoding.
std::vector<std::string> charactersOf(const std::string& text, int encoding) {
    std::vector<std::string> result;
    size_t i = 0;
    while (i < text.size()) {
        const size_t n = getCharacterLength(text.data(), i, text.size(), encoding);
        result.push_back(text.substr(i, n));
        i += n;
    }
    return result;
}

std::unordered_set<std::string> characterSet(const std::string& text, int encoding) {
    const std::vector<std::string> list = charactersOf(text, encoding);
    return {list.begin(), list.end()};
}

// The page's record of a ruby word a page turn cut keeps the part the page shows: the word's "ruby" with
// its share of the ruby, that part of the base text and the closing tag. The base text was recorded whole
// while the ruby was open; the tags between that are not text (styles, links, a refused "ruby") stay where
// they were. A word the page took nothing of leaves no trace on it.
void recordPlacedRuby(std::vector<CScriptBlock>& page, const std::string& base, const std::string& ruby,
                      const CScriptBlock& closing) {
    const auto named = [](const char* name) {
        return [name](const CScriptBlock& block) { return block.name == name; };
    };
    // The word's "ruby" is the first one after the page's last "/ruby".
    const auto closed = std::find_if(page.rbegin(), page.rend(), named("/ruby")).base();
    const auto opening = std::find_if(closed, page.end(), named("ruby"));
    if (opening != page.end()) {
        page.erase(std::remove_if(std::next(opening), page.end(), named("print")), page.end());
        if (base.empty()) {
            page.erase(opening);
            return;
        }
        opening->params["text"] = ruby;
    } else if (base.empty()) {
        return;
    } else {
        // The word was opened on another layer's page.
        page.emplace_back("ruby", "text", ruby, closing.line);
        page.back().file = closing.file;
    }
    page.emplace_back("print", "data", base, closing.line);
    page.back().file = closing.file;
    page.push_back(closing);
}

const std::pair<const char*, int> kTweenParams[] = {
    {"left", 0}, {"top", 1}, {"alpha", 2}, {"xscale", 3}, {"yscale", 4}, {"rotate", 5},
};

}  // namespace

void CVelmora::registerTextStyleTags() {
    addTag("fontdefault", &CVelmora::tagFontdefault);
    addPageTag("fontinit", &CVelmora::tagFontinit);
    addPageTag("font", &CVelmora::tagFont);
    addPageTag("/font", &CVelmora::tagFontEnd, true);
    addTag("scetween", &CVelmora::tagScetween);
    addPageTag("prohibit", &CVelmora::tagProhibit);
    addPageTag("indent", &CVelmora::tagIndent);
    addPageTag("indentmodify", &CVelmora::tagIndentmodify);
    addPageTag("wordparts", &CVelmora::tagWordparts);
    addPageTag("ruby", &CVelmora::tagRuby);
    addPageTag("/ruby", &CVelmora::tagRubyEnd, true);
}

void CVelmora::tagFontdefault(CScriptBlock& block, bool) {
    defaultFont.applyParams(block);
}

void CVelmora::tagFontinit(CScriptBlock& block, bool replaying) {
    if (CLinkableTextLayer* layer = getTextLayer()) {
        layer->property = defaultFont;
    }
    std::deque<CFontProperty>& stack = fontStacks[currentMessageLayer];
    stack.clear();
    stack.push_back(defaultFont);
    recordText(block, replaying);
}

void CVelmora::tagFont(CScriptBlock& block, bool replaying) {
    CLinkableTextLayer* layer = getTextLayer();
    std::deque<CFontProperty>& stack = fontStacks[currentMessageLayer];
    CFontProperty result;
    if (layer != nullptr) {
        static_cast<CTextLayerProperty&>(result) = layer->property;
    } else if (!stack.empty()) {
        result = stack.back();
    }
    // Without its own "overflow" the new style keeps the one in force.
    result.overflow = stack.empty() ? 0 : stack.back().overflow;
    result.applyParams(block);
    if (layer != nullptr) {
        layer->property = result;
    }
    if (!stack.empty() && block.getParam("stack") == "0") {
        stack.back() = result;
    } else {
        if (stack.size() >= kMaxFontStack) {
            tellLimit(ELimit::FontStack, block, kFontStackFull, kMaxFontStack, LogWarning);
            stack.pop_front();
        }
        stack.push_back(result);
    }
    recordText(block, replaying);
}

void CVelmora::tagFontEnd(CScriptBlock& block, bool replaying) {
    std::deque<CFontProperty>& stack = fontStacks[currentMessageLayer];
    if (stack.size() <= 1) {
        logBlock(LogTrace, &block, kNoFontPair);
        return;
    }
    stack.pop_back();
    if (CLinkableTextLayer* layer = getTextLayer()) {
        layer->property = stack.back();
    }
    recordText(block, replaying);
}

void CVelmora::tagScetween(CScriptBlock& block, bool) {
    const std::string& type = block.getParam("type");
    std::map<std::string, TextTweenList>* lists = nullptr;
    bool out = false;
    if (type == "in") {
        lists = &textAppearTweens;
    } else if (type == "out") {
        lists = &textClearTweens;
        out = true;
    } else if (type == "show") {
        lists = &sceneInTweens;
    } else if (type == "hide") {
        lists = &sceneOutTweens;
        out = true;
    }
    CBackLog::TweenList* backlogList = nullptr;
    for (auto [name, up, isOut] :
         {std::tuple{"backlog_down_in", false, false}, std::tuple{"backlog_down_out", false, true},
          std::tuple{"backlog_up_in", true, false}, std::tuple{"backlog_up_out", true, true}}) {
        if (type == name) {
            backlogList = &backLog->getScrollTweens(up, isOut);
            out = isOut;
        }
    }
    if (lists == nullptr && backlogList == nullptr) {
        return;
    }
    TextTweenList& list = backlogList != nullptr ? *backlogList : (*lists)[currentMessageLayer];
    const std::string& mode = block.getParam("mode");
    if (mode == "init") {
        list.clear();
        return;
    }
    if (mode != "add") {
        return;
    }
    if (list.size() >= kMaxTextTweens) {
        tellLimit(ELimit::TextTweens, block, kTooManyTextTweens, kMaxTextTweens);
        return;
    }
    limitPassed(ELimit::TextTweens);
    CTextTweenInfo info;
    std::string param = block.getParam("param");
    info.entire = param.rfind("entire", 0) == 0;
    if (info.entire) {
        param = param.substr(6);
    }
    info.param = 6;
    for (const auto& [name, id] : kTweenParams) {
        if (param == name) {
            info.param = id;
        }
    }
    if (info.param == 6) {
        info.entire = false;
    }
    const std::string& ease = block.getParam("ease");
    info.ease = ease == "none" ? 0 : easeTypeFromName(ease);
    if (info.ease == 0 && ease != "none") {
        info.ease = 31;
    }
    // Read without the locale and without "inf" or "nan", which would leave the characters nowhere.
    info.diff = static_cast<float>(std::clamp(readDecimal(block.getParam("diff")),
                                              -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
    if (info.param == 2) {
        info.diff /= 255.0f;
    } else if (info.param == 3 || info.param == 4) {
        info.diff /= 100.0f;
    }
    info.delay = block.getIntParam("delay");
    info.time = block.hasParam("time") ? block.getIntParam("time") : block.getIntParam("msec");
    info.randomdelay = block.isParamOn("randomdelay");
    info.yoyo = 0;
    info.out = out;
    list.push_back(info);
}

void CVelmora::tagProhibit(CScriptBlock& block, bool replaying) {
    if (CLinkableTextLayer* layer = getTextLayer()) {
        layer->setProhibit(characterSet(block.getParam("head"), layer->getEncoding()),
                           characterSet(block.getParam("foot"), layer->getEncoding()));
    }
    recordText(block, replaying);
    saveData->currentProhibitBlocks[currentMessageLayer] = block;
}

void CVelmora::tagIndent(CScriptBlock& block, bool replaying) {
    if (CLinkableTextLayer* layer = getTextLayer()) {
        const std::vector<std::string> chars = charactersOf(block.getParam("pair"), layer->getEncoding());
        std::unordered_map<std::string, std::string> pairs;
        for (size_t i = 0; i + 1 < chars.size(); i += 2) {
            pairs[chars[i]] = chars[i + 1];
        }
        layer->setIndent(pairs, block.getIntParam("range"), block.isParamOn("logicalrange"),
                         block.isParamOn("nest"));
    }
    recordText(block, replaying);
    saveData->currentIndentBlocks[currentMessageLayer] = block;
}

void CVelmora::tagIndentmodify(CScriptBlock& block, bool replaying) {
    if (block.hasParam("unindent")) {
        if (CLinkableTextLayer* layer = getTextLayer()) {
            layer->popIndent(block.getIntParam("unindent"));
        }
    }
    recordText(block, replaying);
}

void CVelmora::tagWordparts(CScriptBlock& block, bool replaying) {
    if (CLinkableTextLayer* layer = getTextLayer()) {
        layer->setWordParts(characterSet(block.getParam("parts"), layer->getEncoding()));
    }
    recordText(block, replaying);
    saveData->currentWordPartsBlocks[currentMessageLayer] = block;
}

void CVelmora::tagRuby(CScriptBlock& block, bool replaying) {
    if (rubyOpen) {
        logBlock(LogError, &block, kNestedRuby);
    } else {
        rubyOpen = true;
        rubyBaseText.clear();
        rubyText = block.getParam("text");
    }
    recordText(block, replaying);
}

void CVelmora::tagRubyEnd(CScriptBlock& block, bool replaying) {
    if (!rubyOpen) {
        logBlock(LogError, &block, kNoRubyPair);
        return;
    }
    rubyOpen = false;
    CLinkableTextLayer* layer = getTextLayer();
    if (layer == nullptr) {
        recordText(block, replaying);
        return;
    }
    CTextLayer::SPlaced placed;
    const int32_t result = layer->addWord(rubyBaseText, rubyText, &placed);
    reportFailedFaces(block);
    if (result != -2) {
        recordText(block, replaying);
        return;
    }
    // The page took the first part of the word (a word broken over lines) or none of it.
    if (!replaying) {
        recordPlacedRuby(saveData->textHistory[currentMessageLayer], rubyBaseText.substr(0, placed.textBytes),
                         rubyText.substr(0, placed.rubyBytes), block);
    }
    const std::string restBase = rubyBaseText.substr(placed.textBytes);
    const std::string restRuby = rubyText.substr(placed.rubyBytes);
    // A word that cannot fit even on an empty page is dropped rather than paged forever.
    if (layer->getCharCount() == 0 && layer->getCurrentLine() == 0) {
        logBlock(LogWarning, &block, kOverflow, restBase.c_str());
        variables->setInt("s.overflowed", 1);
        return;
    }
    // The rest goes on on the new page as a ruby word of its own, which that page records and a load of it
    // brings back.
    CScriptBlock opening("ruby", "text", restRuby, block.line);
    CScriptBlock text("print", "data", restBase, block.line);
    opening.file = text.file = block.file;
    overflowPage(block, restBase.c_str(), {std::move(opening), std::move(text), block});
}

}  // namespace velmora
