#include "graphics/tags/LayerTagSupport.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "graphics/CStage.h"
#include "graphics/layer/CVelmoraLayer.h"

namespace velmora {

ILayer* SLayerTarget::object() const {
    if (layer != nullptr) {
        return layer.get();
    }
    return messageLayer.get();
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
    if (!id.empty() && id[0] == '~') {
        auto entry = stage.messageLayers.find(id.substr(1));
        if (entry != stage.messageLayers.end() && entry->second.first != nullptr) {
            target.messageLayer = entry->second.first;
            target.messageName = entry->first;
        }
    }
    return target;
}

double readReal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const bool digitFirst = i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    const bool pointFirst =
        i + 1 < text.size() && text[i] == '.' && std::isdigit(static_cast<unsigned char>(text[i + 1])) != 0;
    if (!digitFirst && !pointFirst) {
        return 0.0;
    }
    double value = 0.0;
    if (std::from_chars(text.data() + i, text.data() + text.size(), value, std::chars_format::general).ec !=
            std::errc() ||
        !std::isfinite(value)) {
        return 0.0;
    }
    return negative ? -value : value;
}

}  // namespace velmora
