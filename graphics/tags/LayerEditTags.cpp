// Tags that act on one existing layer: "lyevent" (its input-event handlers), "lydrag" (a drag from the
// pointer), "lyedit" (pixel operations, kept in the layer's history so a load redoes them) and "lysave"
// (its image as a PNG file in the save folder).
#include <array>
#include <map>
#include <string_view>

#include "foundation/LocalText.h"
#include "foundation/SaveFolderPath.h"
#include "foundation/TextConversion.h"
#include "graphics/CStage.h"
#include "graphics/codec/CPng.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "graphics/tags/LayerTagSupport.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"

namespace velmora {

namespace {

const char kNoSurface[] = "このレイヤーにはサーフェイスがありません。";
const char kNotEditable[] = "このレイヤーはピクセル操作できません。";
const char kCannotCreate[] = "書き込み先ファイルが作成できません。";

// The "type" texts of "lyevent" in the order of their EVENT_TYPE values.
constexpr std::array<std::string_view, ILayer::kEventTypeCount> kEventTypes = {
    "click", "rollover", "rollout", "dragin", "drag", "dragout"};

int eventTypeOf(const std::string& text) {
    for (size_t i = 0; i < kEventTypes.size(); ++i) {
        if (kEventTypes[i] == text) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

void CVelmora::registerLayerEditTags() {
    addTag("lyevent", &CVelmora::tagLyevent);
    addTag("lydrag", &CVelmora::tagLydrag);
    addTag("lyedit", &CVelmora::tagLyedit);
    addTag("lysave", &CVelmora::tagLysave);
}

void CVelmora::tagLyevent(CScriptBlock& block, bool replaying) {
    const std::string& id = block.getParam("id");
    const std::shared_ptr<CVelmoraLayer> layer = findScriptLayer(*stage, id);
    const std::string& typeText = block.getParam("type");
    const int type = eventTypeOf(typeText);
    if (!layer || type < 0) {
        return;
    }
    const std::string& mode = block.getParam("mode");
    if (mode == "init") {
        const bool penetration = type > ILayer::Rollover || block.isParamOn("penetration");
        layer->setEventHandler(type, makeLayerEventHandler(type, penetration, eventTarget(block, replaying)));
        if (layer->isWrapper()) {
            layer->setEventEnabled(type, true);
        }
        if (!replaying) {
            saveData->forgetTag(id, "lyevent", {{"type", typeText}}, true);
            saveData->tagHistory[id].push_back(block);
        }
    } else if (mode == "reset") {
        layer->setEventHandler(type, nullptr);
        if (layer->isWrapper()) {
            layer->setEventEnabled(type, true);
        }
        if (!replaying) {
            saveData->forgetTag(id, "lyevent", {{"type", typeText}}, true);
            // A registration by "seton" of the type would otherwise come back at a load.
            saveData->forgetTag(id, "seton" + typeText, {}, true);
            saveData->forgetTag(id, "delon" + typeText, {}, true);
        }
    } else if (mode == "enable") {
        layer->setEventEnabled(type, true);
        if (!replaying) {
            const std::map<std::string, std::string> match = {{"mode", "disable"}, {"type", typeText}};
            saveData->forgetTag(id, "lyevent", match, true);
            CVelmoraLayer::NodeMap descendants;
            layer->collectChildren(descendants);
            for (const auto& [path, node] : descendants) {
                saveData->forgetTag(id + "." + path, "lyevent", match, true);
            }
        }
    } else if (mode == "disable") {
        layer->setEventEnabled(type, false);
        if (!replaying) {
            saveData->recordTag(block, {"mode", "type"}, true);
            CVelmoraLayer::NodeMap descendants;
            layer->collectChildren(descendants);
            CScriptBlock record = block;
            for (const auto& [path, node] : descendants) {
                record.params["id"] = id + "." + path;
                saveData->recordTag(record, {"mode", "type"}, true);
            }
        }
    }
}

void CVelmora::tagLydrag(CScriptBlock& block, bool) {
    if (const std::shared_ptr<CVelmoraLayer> layer = findScriptLayer(*stage, block.getParam("id"))) {
        layer->beginDrag();
    } else {
        logBlock(LogError, &block, kLayerNotFound);
    }
}

void CVelmora::tagLyedit(CScriptBlock& block, bool replaying) {
    const std::string& id = block.getParam("id");
    const std::shared_ptr<CVelmoraLayer> layer = findScriptLayer(*stage, id);
    if (!layer) {
        logBlock(LogError, &block, kLayerNotFound);
        return;
    }
    if (refusesLayerHistory(block, replaying)) {
        return;
    }
    const std::string error = layer->editPixels(block.params);
    // Pixel work that a request to end stopped is not kept: a game continued from the autosave makes the
    // edit again on the image made again.
    if (stopStepForEnd()) {
        return;
    }
    if (!error.empty()) {
        logFailure(block, "%s", localText(textEncoding, ours(error)).c_str());
        // A debug skip runs without images, so its edits are kept for the restore that ends it.
        if (debugSkipTarget == 0) {
            return;
        }
    }
    if (!replaying) {
        saveData->tagHistory[id].push_back(block);
    }
}

void CVelmora::tagLysave(CScriptBlock& block, bool) {
    const std::shared_ptr<CVelmoraLayer> layer = findScriptLayer(*stage, block.getParam("id"));
    if (!layer) {
        logBlock(LogError, &block, kLayerNotFound);
        return;
    }
    const std::shared_ptr<ISurface> surface = layer->getSurface();
    if (!surface) {
        logBlock(LogError, &block, kNoSurface);
        return;
    }
    surface->lock();
    if (surface->getLine(0) == nullptr) {
        logBlock(LogError, &block, kNotEditable);
        return;
    }
    // Without a name the picture is ".png", as a screenshot's is.
    const std::string name = pngFileName(block.getParam("file"));
    if (leavesSaveFolder(name, textEncoding)) {
        logBlock(LogError, &block, kOutsideSaveFolder);
        return;
    }
    // Written beside the old file and renamed over it: a failed encode or write leaves nothing behind.
    if (CPng().saveToFile(surface, name, textEncoding, EFileBase::Save) && !stopStepForEnd()) {
        logBlock(LogError, &block, kCannotCreate);
    }
}

}  // namespace velmora
