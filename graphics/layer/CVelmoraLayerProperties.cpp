// Layer properties as script tags give them and as the var tag reports them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "foundation/Numbers.h"
#include "foundation/StringUtils.h"
#include "foundation/TextEncoding.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "script/CVariables.h"

namespace velmora {

namespace {

// The leading decimal number of a text ("12", "-3.5", " 7px"), 0 when it has none. Only plain decimal
// notation: no hexadecimal, exponents, infinities or NaN; magnitudes stop at ten million.
float readNumber(const std::string& text) {
    // Leading spaces and tabs are skipped; for example " -3.5px" gives -3.5, and "" or "abc" give
    // 0.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    double value = 0.0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10.0 + (text[i] - '0');
        ++i;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        double scale = 0.1;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value += (text[i] - '0') * scale;
            scale *= 0.1;
            ++i;
        }
    }
    // Beyond any screen, and small enough that transforms of it stay finite.
    constexpr double kLimit = 1.0e7;
    // The clamp applies to the magnitude before the sign is applied, so -2e8 reads as -1e7.
    value = std::min(value, kLimit);
    return static_cast<float>(negative ? -value : value);
}

bool readFlag(const std::string& text) {
    // Anything other than exactly "0" is true, including "", "false" and "00".
    return text != "0";
}

std::vector<std::string> splitComma(const std::string& text) {
    std::vector<std::string> pieces;
    // Splitting goes through splitText with the global text encoding rather than a plain byte
    // scan.
    splitText(text.c_str(), pieces, ",", g_textEncoding);
    return pieces;
}

// A float as an integer variable: truncated toward zero, and kept inside the int range.
int32_t truncated(float value) {
    // NaN is the only value unequal to itself and becomes 0.
    if (!(value == value)) {
        return 0;
    }
    // 2147483647.0f rounds up to 2^31 as a float, so `>=` catches every value that would overflow;
    // 3.9 gives 3 and -3.9 gives -3.
    if (value >= 2147483647.0f) {
        return INT32_MAX;
    }
    if (value <= -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

// Up to nine significant digits, plain or with an exponent, whichever is shorter: 10 as 10, 0.5 as 0.5.
std::string numberText(float value) {
    char buffer[32];
    // Nine significant digits are enough to write any float so that it reads back to the same
    // value.
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
    return buffer;
}

std::string joined(std::initializer_list<float> values) {
    std::string text;
    for (float value : values) {
        if (!text.empty()) {
            text += ',';
        }
        text += numberText(value);
    }
    return text;
}

}  // namespace

void CVelmoraLayer::setPropertiesFromParams(ILayer& page, const CParamMap& params) {
    const auto has = [&params](const char* key) { return params.find(key) != params.end(); };
    // Dereferences the lookup without a check, so it is only called after `has` has found the same
    // key.
    const auto text = [&params](const char* key) { return params.find(key)->second; };
    if (has("left")) {
        page.setLeft(readNumber(text("left")));
    }
    if (has("top")) {
        page.setTop(readNumber(text("top")));
    }
    if (has("alpha")) {
        // Scripts give alpha as 0 to 255, so 128 becomes about 0.502.
        page.setAlpha(readNumber(text("alpha")) / 255.0f);
    }
    if (has("anchorx")) {
        page.setAnchorX(readNumber(text("anchorx")));
    }
    if (has("anchory")) {
        page.setAnchorY(readNumber(text("anchory")));
    }
    if (has("xscale")) {
        // Scales are given in percent: 150 becomes 1.5.
        page.setXScale(readNumber(text("xscale")) / 100.0f);
    }
    if (has("yscale")) {
        page.setYScale(readNumber(text("yscale")) / 100.0f);
    }
    if (has("rotate")) {
        page.setRotate(readNumber(text("rotate")));
    }
    if (has("reversex")) {
        page.setReverseX(readFlag(text("reversex")));
    }
    if (has("reversey")) {
        page.setReverseY(readFlag(text("reversey")));
    }
    if (has("clip")) {
        const std::vector<std::string> parts = splitComma(text("clip"));
        // Only exactly four comma-separated parts set the clip; any other count leaves the clip
        // unchanged.
        if (parts.size() == 4) {
            page.setClipRect(TRect<float>(readNumber(parts[0]), readNumber(parts[1]), readNumber(parts[2]),
                                          readNumber(parts[3])));
        }
    }
    if (has("layermode")) {
        const std::string& mode = text("layermode");
        // An unknown mode name leaves the layer mode unchanged.
        if (mode == "normal") {
            page.setLayerMode(kLayerModeNormal);
        } else if (mode == "add") {
            page.setLayerMode(kLayerModeAdd);
        } else if (mode == "screen") {
            page.setLayerMode(kLayerModeScreen);
        } else if (mode == "multiply") {
            page.setLayerMode(kLayerModeMultiply);
        }
    }
    if (has("negative")) {
        page.setNegative(readFlag(text("negative")));
    }
    if (has("grayscale")) {
        page.setGrayscale(readFlag(text("grayscale")));
    }
    if (has("colormultiply")) {
        // Read as hexadecimal, with no opacity forcing, unlike the filterColor helper.
        page.setColorMultiply(strtoul32(text("colormultiply").c_str(), nullptr, 16));
    }
    if (has("shader")) {
        page.setShader(text("shader"));
    }
    if (has("visible")) {
        page.setVisible(readFlag(text("visible")));
    }
    if (has("shaderconstant")) {
        ILayer::ShaderConstants constants;
        // The value is a list of names, each naming another parameter that holds comma-separated
        // numbers. Names with no such parameter are skipped.
        for (const std::string& name : splitComma(text("shaderconstant"))) {
            auto values = params.find(name);
            if (values == params.end()) {
                continue;
            }
            std::vector<float> numbers;
            for (const std::string& part : splitComma(values->second)) {
                numbers.push_back(readNumber(part));
            }
            constants.emplace_back(name, std::move(numbers));
        }
        // The page's constants are replaced as a whole, even when no named parameter was found and
        // the list is empty.
        page.setShaderConstants(constants);
    }
}

void CVelmoraLayer::writePropertiesToVariables(ILayer& page, CVariables& variables, const std::string& prefix) {
    const auto setInt = [&](const char* key, int32_t value) { variables.setInt(prefix + key, value); };
    const auto setText = [&](const std::string& key, const std::string& value) {
        variables.setString(prefix + key, value);
    };
    setInt("left", truncated(page.getLeft()));
    setInt("top", truncated(page.getTop()));
    setInt("width", truncated(page.getWidth()));
    setInt("height", truncated(page.getHeight()));
    // Inverse of the tag scaling: alpha 0.5 becomes 127 and xscale 1.5 becomes 150, both
    // truncated.
    setInt("alpha", truncated(page.getAlpha() * 255.0f));
    setInt("anchorx", truncated(page.getAnchorX()));
    setInt("anchory", truncated(page.getAnchorY()));
    setInt("xscale", truncated(page.getXScale() * 100.0f));
    setInt("yscale", truncated(page.getYScale() * 100.0f));
    setInt("rotate", truncated(page.getRotate()));
    setInt("reversex", page.isReverseX() ? 1 : 0);
    setInt("reversey", page.isReverseY() ? 1 : 0);
    setInt("visible", page.isVisible() ? 1 : 0);
    // Without a surface, surfacewidth and surfaceheight are not written, so any earlier values
    // under this prefix remain.
    if (const std::shared_ptr<ISurface> surface = page.getSurface()) {
        setInt("surfacewidth", surface->getWidth());
        setInt("surfaceheight", surface->getHeight());
    }
    const TRect<float>& clip = page.getClipRect();
    // The clip is written as left,top,width,height, while the drag area below uses
    // left,top,right,bottom.
    setText("clip", joined({clip.getLeft(), clip.getTop(), clip.getWidth(), clip.getHeight()}));
    setInt("layermode", page.getLayerMode());
    setInt("negative", page.isNegative() ? 1 : 0);
    setInt("grayscale", page.isGrayscale() ? 1 : 0);
    setInt("colormultiply", static_cast<int32_t>(page.getColorMultiply()));
    setText("shader", page.getShader());
    const ILayer::ShaderConstants constants = page.getShaderConstants();
    setInt("shaderconstant.size", static_cast<int32_t>(constants.size()));
    for (size_t i = 0; i < constants.size(); ++i) {
        // Produces prefix + "shaderconstant.0.name", "shaderconstant.0.data.size" and
        // "shaderconstant.0.data.0" and so on, next to "shaderconstant.size".
        const std::string base = "shaderconstant." + std::to_string(i) + ".";
        setText(base + "name", constants[i].first);
        const std::vector<float>& values = constants[i].second;
        variables.setInt(prefix + base + "data.size", static_cast<int32_t>(values.size()));
        for (size_t j = 0; j < values.size(); ++j) {
            // Values are written as text through numberText, so fractional constants are kept in
            // full.
            setText(base + "data." + std::to_string(j), numberText(values[j]));
        }
    }
    setInt("clickablethreshold", page.getClickableThreshold());
    setInt("draggable", page.isDraggable() ? 1 : 0);
    const TRect<float> area = page.getDragArea();
    setText("dragarea", joined({area.getLeft(), area.getTop(), area.getRight(), area.getBottom()}));
}

}  // namespace velmora
