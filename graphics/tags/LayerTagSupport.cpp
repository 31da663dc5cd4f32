/*
 * Helpers for layer tags. They resolve an id to a scriptable layer, the root or a message layer,
 * name PNG files, and swap a layer's mask while releasing cache references that no page shows any
 * more.
 */
#include "graphics/tags/LayerTagSupport.h"

#include <unordered_set>

#include "foundation/CFileName.h"
#include "graphics/CStage.h"
#include "graphics/CSurfaceManager.h"
#include "graphics/layer/CVelmoraLayer.h"

namespace velmora {

// Prefers the scriptable layer and falls back to the message layer; it returns null when neither
// is set.
ILayer* SLayerTarget::object() const {
    if (layer != nullptr) {
        return layer.get();
    }
    return messageLayer.get();
}

namespace {

// The masks a layer shows: a scriptable picture layer's pages may hold different ones.
std::unordered_multiset<ISurface*> shownMasks(const ILayer& layer) {
    std::unordered_multiset<ISurface*> masks;
    if (const std::shared_ptr<ISurface> fore = layer.getMask()) {
        masks.insert(fore.get());
    }
    const auto* node = dynamic_cast<const CLayerSet*>(&layer);
    if (node != nullptr && node->isWrapper()) {
        const std::shared_ptr<ISurface> back = node->getBackProperties()->getMask();
        // The back page's mask is added only if it differs from the fore mask, so a surface that
        // both pages share counts once.
        if (back != nullptr && masks.count(back.get()) == 0) {
            masks.insert(back.get());
        }
    }
    return masks;
}

}  // namespace

void setCachedMask(ILayer& layer, const std::shared_ptr<ISurface>& mask, CSurfaceManager& cache) {
    // What was shown before, plus the new mask, minus what is shown afterwards, gets released.
    // Replacing A with B gives {A,B} minus {B}, so A is released. Setting A again gives {A,A}
    // minus {A}, so A is released once.
    std::unordered_multiset<ISurface*> uses = shownMasks(layer);
    if (mask != nullptr) {
        uses.insert(mask.get());
    }
    layer.setMask(mask);
    for (ISurface* kept : shownMasks(layer)) {
        if (auto found = uses.find(kept); found != uses.end()) {
            uses.erase(found);
        }
    }
    for (ISurface* surface : uses) {
        cache.release(surface);
    }
}

std::string pngFileName(const std::string& file) {
    return CFileName(file).getExtension().empty() ? file + ".png" : file;
}

std::shared_ptr<CVelmoraLayer> findScriptLayer(CStage& stage, const std::string& path) {
    return std::dynamic_pointer_cast<CVelmoraLayer>(stage.getRoot()->findChild(path));
}

SLayerTarget findLayerTarget(CStage& stage, const std::string& id) {
    SLayerTarget target;
    target.layer = findScriptLayer(stage, id);
    if (target.layer != nullptr) {
        return target;
    }
    if (id == "!") {
        target.layer = stage.getRoot();
        return target;
    }
    // A name after '~' picks that message layer's stored layer. An unknown name leaves the target
    // empty.
    if (!id.empty() && id[0] == '~') {
        auto entry = stage.messageLayers.find(id.substr(1));
        if (entry != stage.messageLayers.end() && entry->second.first != nullptr) {
            target.messageLayer = entry->second.first;
            target.messageName = entry->first;
        }
    }
    return target;
}

}  // namespace velmora
