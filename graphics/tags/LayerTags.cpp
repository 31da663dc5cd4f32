// The layer tags: creating a layer from an image or a colour ("lyc"), deleting it with its subtree ("lydel",
// "animedel"), moving it to another id ("lyrename"), its properties ("lyprop") and script effects
// ("lyshader"), with the layer histories that a restored game replays.
#include <vector>

#include "foundation/CFileFactory.h"
#include "foundation/Numbers.h"
#include "foundation/StringUtils.h"
#include "graphics/CStage.h"
#include "graphics/CSurface.h"
#include "graphics/CSurfaceManager.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/codec/CImageLoaders.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "graphics/layer/LayerCount.h"
#include "graphics/tags/LayerTagSupport.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"

namespace velmora {

namespace {

const char kCompileFailed[] = "シェーダーのコンパイルに失敗しました。\n%s";
const char kBadParameter[] = "不正なパラメータです。";
const char kLayerUnderLeaf[] = "このレイヤーの下にはレイヤーを置けません。(%s)";
const char kGreyPicture[] =
    "グレースケールの画像はマスク用の 8 ビット画像になり、レイヤーには正しく表示されません。"
    "RGB か RGBA の画像にしてください。(%s)";
// An effect file is program text: anything larger is not one.
constexpr long kMaxEffectFileSize = 4 * 1024 * 1024;

// "FF0000" and "0x00FF00" are opaque; "80FF0000" (with or without "0x") carries its alpha.
uint32_t parseLayerColor(const std::string& text, bool& opaque) {
    opaque = (text.size() == 8 && (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0)) ||
             text.size() == 6;
    uint32_t value = strtoul32(text.c_str(), nullptr, 16);
    return opaque ? value | 0xFF000000u : value;
}

// The keys of the layer histories at a path and below it.
std::vector<std::string> historyKeysUnder(const std::map<std::string, std::vector<CScriptBlock>>& history,
                                          const std::string& path) {
    std::vector<std::string> keys;
    const std::string prefix = path + ".";
    for (auto it = history.lower_bound(path); it != history.end(); ++it) {
        if (it->first == path || it->first.compare(0, prefix.size(), prefix) == 0) {
            keys.push_back(it->first);
        } else if (it->first.compare(0, path.size(), path) != 0) {
            break;
        }
    }
    return keys;
}

// A record of a per-message-layer map moves from one name to another.
template <typename Map>
void moveEntry(Map& map, const std::string& from, const std::string& to) {
    auto found = map.find(from);
    if (found == map.end()) {
        return;
    }
    auto value = std::move(found->second);
    map.erase(found);
    map[to] = std::move(value);
}

}  // namespace

void CVelmora::registerLayerTags() {
    addTag("lyc", &CVelmora::tagLyc);
    addTag("lydel", &CVelmora::tagLydel);
    addTag("animedel", &CVelmora::tagLydel);
    addTag("lyrename", &CVelmora::tagLyrename);
    addTag("lyprop", &CVelmora::tagLyprop);
    addTag("lyshader", &CVelmora::tagLyshader);
}

void CVelmora::tagLyc(CScriptBlock& block, bool replaying) {
    const std::shared_ptr<IGraphicsRenderer>& renderer = stage->getRenderer();
    const std::shared_ptr<CSurfaceManager>& cache = stage->getSurfaceManager();
    const std::string& id = block.getParam("id");
    if (refusesLayerPath(block, id)) {
        return;
    }
    std::shared_ptr<ILayer> layer = renderer->createLayer();
    if (debugSkipTarget == 0) {
        std::shared_ptr<ISurface> surface =
            block.hasParam("file") ? cache->getSurface(block.getParam("file")) : nullptr;
        if (surface == nullptr) {
            // A decode that a request to end stopped: the layer is made again when the game continues.
            if (block.hasParam("file") && stopStepForEnd()) {
                return;
            }
            if (!block.hasParam("width") || !block.hasParam("height") || !block.hasParam("color")) {
                logFailure(block, kFileUnusable);
                return;
            }
            const int width = block.getIntParam("width");
            const int height = block.getIntParam("height");
            if (width > kMaxTagSurfaceSide || height > kMaxTagSurfaceSide) {
                logBlock(LogError, &block, kBadParameter);
                return;
            }
            // A rectangle without area makes an empty layer: it replaces the old one and shows nothing.
            if (width >= 1 && height >= 1) {
                bool opaque = false;
                const uint32_t color = parseLayerColor(block.getParam("color"), opaque);
                surface = renderer->createSurface();
                if (surface->create(width, height, opaque ? kSurfaceRgb : kSurfaceArgb, 0)) {
                    logFailure(block, kBadParameter);
                    return;
                }
                surface->lock();
                surface->fill(color);
                surface->padEdges();
            }
        }
        std::shared_ptr<ISurface> mask;
        if (block.hasParam("mask")) {
            mask = cache->getSurface(block.getParam("mask"));
            if (mask == nullptr || mask->getType() != kSurfaceAlpha8) {
                if (mask != nullptr || !stopStepForEnd()) {
                    logFailure(block, kFileUnusable);
                }
                if (mask != nullptr) {
                    cache->release(mask.get());
                }
                cache->release(surface.get());
                return;
            }
        }
        layer->setSurface(surface);
        tellGreyPicture(block, surface.get(), block.getParam("file"));
        if (mask != nullptr) {
            setCachedMask(*layer, mask, *cache);
        }
        layer->setAnchorX(layer->getWidth() * 0.5f);
        layer->setAnchorY(layer->getHeight() * 0.5f);
    }
    // The node gives its images back if the tree refuses it.
    if (placeLayer(id,
                   std::make_shared<CVelmoraLayer>(renderer, stage->getSurfaceManager(), std::move(layer)),
                   replaying)) {
        return;
    }
    if (!replaying) {
        saveData->tagHistory[id] = {block};
    }
}

bool CVelmora::refusesLayerPath(const CScriptBlock& block, const std::string& path, const CLayerSet* moving) {
    if (stage->getRoot()->exceedsDepthLimit(path, moving)) {
        logBlock(LogError, &block, kLayerTooDeep, kMaxLayerDepth);
        return true;
    }
    const std::string leaf = stage->getRoot()->leafOnPath(path);
    if (!leaf.empty()) {
        logBlock(LogError, &block, kLayerUnderLeaf, leaf.c_str());
        return true;
    }
    return false;
}

void CVelmora::tellGreyPicture(const CScriptBlock& block, const ISurface* surface, const std::string& file) {
    if (surface == nullptr || surface->getType() != kSurfaceAlpha8) {
        return;
    }
    // The file, not its spelling: "./a.png" and "A.png" are the a.png already told of.
    const std::shared_ptr<CImageLoaders>& loaders = stage->getImageLoaders();
    std::string key = loaders != nullptr ? loaders->identify(file) : std::string();
    if (key.empty()) {
        key = "name:" + file;
    }
    if (toldGreyPictures.insert(std::move(key)).second) {
        logBlock(LogWarning, &block, kGreyPicture, file.c_str());
    }
}

bool CVelmora::placeLayer(const std::string& id, std::shared_ptr<CVelmoraLayer> node, bool replaying) {
    CVelmoraLayer::NodeMap replaced;
    stage->getRoot()->collectLayers(id, replaced);
    if (stage->getRoot()->setChild(id, std::move(node))) {
        return true;
    }
    if (!replaying) {
        for (const auto& [path, old] : replaced) {
            saveData->tagHistory.erase(path);
        }
    }
    return false;
}

void CVelmora::tagLydel(CScriptBlock& block, bool replaying) {
    std::vector<std::string> removed;
    stage->deleteLayer(block.getParam("id"), &removed);
    if (!replaying) {
        for (const std::string& path : removed) {
            saveData->tagHistory.erase(path);
        }
    }
}

void CVelmora::tagLyrename(CScriptBlock& block, bool replaying) {
    const std::string from = block.getParam("id");
    const std::string to = block.getParam("to");
    std::shared_ptr<CVelmoraLayer> layer = findScriptLayer(*stage, from);
    if (layer == nullptr) {
        logBlock(LogError, &block, kLayerNotFound);
        return;
    }
    if (to == from) {
        return;
    }
    // Checked before anything moves: a refused move keeps the layer where it is.
    if (refusesLayerPath(block, to, layer.get())) {
        return;
    }
    // The groups on the way to the target are layers too (a refusal is noted for the log).
    if (refuseLayers(stage->getRoot()->missingGroups(to))) {
        return;
    }
    std::map<std::string, std::vector<CScriptBlock>>& history = saveData->tagHistory;
    // The histories of the moved subtree come out first: the target may lie above or below it.
    std::map<std::string, std::vector<CScriptBlock>> moved;
    if (!replaying) {
        for (const std::string& key : historyKeysUnder(history, from)) {
            moved[key] = std::move(history[key]);
            history.erase(key);
        }
    }
    stage->deleteLayer(from);
    // Whatever stood at the target goes, with its subtree and their histories.
    std::vector<std::string> replaced;
    stage->deleteLayer(to, &replaced);
    stage->getRoot()->setChild(to, layer);
    if (replaying) {
        return;
    }
    for (const std::string& path : replaced) {
        history.erase(path);
    }
    for (const std::string& key : historyKeysUnder(history, to)) {
        history.erase(key);
    }
    for (auto& [old, blocks] : moved) {
        const std::string now = to + old.substr(from.size());
        for (CScriptBlock& moving : blocks) {
            moving.params["id"] = now;
        }
        history[now] = std::move(blocks);
        // A message layer in the tree takes its text records and tweens along.
        auto message = stage->messageLayers.find(old);
        if (message != stage->messageLayers.end() && message->second.first != nullptr) {
            moveEntry(stage->messageLayers, old, now);
            moveEntry(stage->messageLayerTweens, old, now);
            moveEntry(saveData->textHistory, old, now);
            moveEntry(saveData->pageFontStacks, old, now);
            for (const auto& [current, pageStart] : saveData->ruleBlocks()) {
                moveEntry(*current, old, now);
                moveEntry(*pageStart, old, now);
            }
        }
    }
}

void CVelmora::tagLyprop(CScriptBlock& block, bool replaying) {
    const std::string& id = block.getParam("id");
    const SLayerTarget target = findLayerTarget(*stage, id);
    if (target.layer == nullptr) {
        if (target.messageLayer == nullptr) {
            logBlock(LogError, &block, kLayerNotFound);
            return;
        }
        CVelmoraLayer::setPropertiesFromParams(*target.messageLayer, block.params);
        if (!replaying) {
            recordTag(block);
        }
        return;
    }
    CVelmoraLayer& layer = *target.layer;
    layer.setProperties(block.params);
    if (block.hasParam("shadertexture")) {
        std::vector<std::string> names;
        splitText(block.getParam("shadertexture").c_str(), names, ",", textEncoding);
        ILayer::ShaderTextures textures;
        bool missing = false;
        for (const std::string& name : names) {
            if (!block.hasParam(name)) {
                continue;
            }
            std::shared_ptr<CVelmoraLayer> source = findScriptLayer(*stage, block.getParam(name));
            missing = missing || source == nullptr;
            if (source != nullptr && source->getSurface() != nullptr) {
                textures.emplace_back(name, source->getSurface());
            }
        }
        // The textures found still apply; a name of no layer (from the script or a slot) is told.
        if (missing) {
            logBlock(LogError, &block, kLayerNotFound);
        }
        layer.setShaderTextures(textures);
    }
    if (block.hasParam("clickablethreshold")) {
        layer.setClickableThreshold(block.getIntParam("clickablethreshold"));
    }
    if (block.hasParam("draggable")) {
        layer.setDraggable(block.isParamOn("draggable"));
    }
    if (block.hasParam("dragarea")) {
        std::vector<std::string> corners;
        splitTextEscaped(block.getParam("dragarea").c_str(), corners, ",", "\\", textEncoding);
        if (corners.size() == 4) {
            const float x1 = static_cast<float>(readDecimal(corners[0]));
            const float y1 = static_cast<float>(readDecimal(corners[1]));
            const float x2 = static_cast<float>(readDecimal(corners[2]));
            const float y2 = static_cast<float>(readDecimal(corners[3]));
            layer.setDragArea(TRect<float>(x1, y1, x2 - x1 + 1.0f, y2 - y1 + 1.0f));
        }
    }
    if (block.hasParam("intermediate_render")) {
        const std::string& mode = block.getParam("intermediate_render");
        layer.setIntermediateRender(mode != "0");
        if (mode == "1") {
            layer.setIntermediateType(kSurfaceArgb);
        } else if (mode == "2") {
            layer.setIntermediateType(kSurfaceRgb);
        }
    }
    if (block.hasParam("intermediate_render_mask")) {
        const std::shared_ptr<CSurfaceManager>& cache = stage->getSurfaceManager();
        const std::string& file = block.getParam("intermediate_render_mask");
        const std::shared_ptr<ISurface> mask = cache->getSurface(file);
        // An empty name takes the mask away; a picture that does not load leaves none, and is told.
        if (mask == nullptr && !file.empty()) {
            logFailure(block, kFileUnusable);
        }
        setCachedMask(layer, mask, *cache);
    }
    if (block.hasParam("alpha")) {
        layer.restoreAlpha = static_cast<float>(readDecimal(block.getParam("alpha")) / 255.0);
    }
    if (!replaying) {
        recordTag(block);
    }
}

void CVelmora::tagLyshader(CScriptBlock& block, bool) {
    std::shared_ptr<CFile> file = CVelmoraPackFileFactory().create();
    if (file->open(block.getParam("file").c_str())) {
        logBlock(LogError, &block, kMissingFile);
        return;
    }
    const long size = file->getSize();
    if (size < 0 || size > kMaxEffectFileSize) {
        logBlock(LogError, &block, kMissingFile);
        return;
    }
    std::string text(static_cast<size_t>(size), '\0');
    text.resize(file->read(text.data(), static_cast<unsigned>(size)));
    // The software renderer has no effects and compiles nothing: a layer that names one draws as it is,
    // and no program is blamed for it.
    const std::string error = stage->getRenderer()->compileShader(block.getParam("id"), text);
    if (!error.empty()) {
        logBlock(LogError, &block, kCompileFailed, error.c_str());
    }
}

}  // namespace velmora
