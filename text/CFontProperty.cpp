/*
 * Moves a text style between three forms: the parameters of a script tag, the text of a "font" tag
 * and a tagged binary record. applyParams and toText use the script's units, with alpha from 0 to
 * 255 and scales as percentages. The version-2 record holds the fields in the struct's own units.
 * deserialize reads every field through CFieldReader, which converts the integer, fixed-point and
 * byte forms of versions 0 and 1. Both applyParams and deserialize hold the kerning values within
 * kMaxKerning as soon as they are read.
 */
#include "text/CFontProperty.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "foundation/CSerializer.h"
#include "foundation/Numbers.h"
#include "foundation/StringUtils.h"
#include "foundation/TextEncoding.h"
#include "script/CScriptBlock.h"

namespace velmora {

namespace {

// The saved record's version: 0 stored the floats as integers and the scales as 16.16 fixed point,
// 1 had one-byte sizes and legacy shadow and outline bits in the style.
constexpr int32_t kRecordVersion = 2;

int32_t readInteger(const std::string& text) {
    return atoi32(text.c_str());
}

uint32_t readHex(const std::string& text) {
    return strtoul32(text.c_str(), nullptr, 16);
}

// Nine significant digits are enough to tell every float value apart, so two different floats
// never write as the same text.
void appendFloat(std::string& out, const char* key, float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, ",%s,%.*g", key, 9, static_cast<double>(value));
    out += buffer;
}

void appendInt(std::string& out, const char* key, int32_t value) {
    out += ',';
    out += key;
    out += ',';
    out += std::to_string(value);
}

// Written as uppercase hex with a 0x prefix; applyParams reads the colour keys back with base 16.
void appendColor(std::string& out, const char* key, uint32_t value) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, ",%s,0x%X", key, static_cast<unsigned>(value));
    out += buffer;
}

void appendText(std::string& out, const char* key, const std::string& value) {
    out += ',';
    out += key;
    out += ',';
    out += value;
}

void appendFlag(std::string& out, const char* key, bool value) {
    appendText(out, key, value ? "1" : "0");
}

// These are the names that applyParams accepts. A mode without a name gives null, toText then
// leaves the key out, and reading that text back keeps the target's current mode.
const char* layerModeName(int32_t mode) {
    switch (mode) {
        case 0:
            return "normal";
        case 1:
            return "add";
        case 2:
            return "multiply";
        case 4:
            return "screen";
        default:
            return nullptr;
    }
}

// As with layerModeName, an alignment without a name is left out of the text.
const char* alignName(int32_t align) {
    switch (align) {
        case kTextAlignLeft:
            return "left";
        case kTextAlignCenter:
            return "center";
        case kTextAlignRight:
            return "right";
        case kTextAlignEqualize:
            return "equalize";
        default:
            return nullptr;
    }
}

// A 16.16 fixed-point scale of a version-0 record as the whole percentage it meant, rounded down. Taking
// the whole part by a shift and the fraction by a remainder would count a negative value's fraction twice
// (-0.5 would read as -1.5), so the product is shifted once, in 64 bits.
float fixedScaleToFactor(int32_t v) {
    // Example: 0x18000 (1.5) gives 150, so 1.5; -0x8000 (-0.5) gives -3276800 >> 16 = -50, so
    // -0.5. The 64 bits keep v * 100 from overflowing once v passes about 21.4 million.
    const int64_t percent = (static_cast<int64_t>(v) * 100) >> 16;
    return static_cast<float>(percent) / 100.0f;
}

// Reads one field: nothing happens when its tag is absent or its bytes are cut short.
class CFieldReader {
public:
    explicit CFieldReader(CSerializer& serializer) : serializer(serializer) {}

    // Each read returns true only when the value was found and read whole. The serializer's own
    // calls report failure with true, which is why the tests are inverted.
    bool int32(int tag, int32_t& out) {
        int32_t value = 0;
        if (serializer.seek(tag, false) || serializer.readInt32(value, 0)) {
            return false;
        }
        out = value;
        return true;
    }
    bool uint32(int tag, uint32_t& out) {
        // Read as a signed value and reinterpreted, so a colour such as 0xFF000000 comes back with
        // its top bit set.
        int32_t value = 0;
        if (!int32(tag, value)) {
            return false;
        }
        out = static_cast<uint32_t>(value);
        return true;
    }
    bool float32(int tag, float& out) {
        float value = 0;
        // Uses the same readInt32 call, with a float destination, that matches serialize writing
        // these floats with writeInt32.
        if (serializer.seek(tag, false) || serializer.readInt32(value, 0)) {
            return false;
        }
        out = value;
        return true;
    }
    bool byte(int tag, uint8_t& out) {
        char value = 0;
        if (serializer.seek(tag, false) || serializer.readByte(value, 0)) {
            return false;
        }
        // Goes through uint8_t so that bytes 128 to 255 stay positive: a one-byte size of 200
        // reads as 200, not -56.
        out = static_cast<uint8_t>(value);
        return true;
    }
    bool flag(int tag, bool& out) {
        uint8_t value = 0;
        if (!byte(tag, value)) {
            return false;
        }
        out = value != 0;
        return true;
    }
    bool text(int tag, std::string& out) {
        std::string value;
        if (serializer.seek(tag, false) || serializer.readString(value, 0)) {
            return false;
        }
        out = std::move(value);
        return true;
    }
    // A float field that version 0 stored as an integer.
    void number(int tag, float& out, bool asInteger) {
        if (!asInteger) {
            float32(tag, out);
            return;
        }
        int32_t value = 0;
        if (int32(tag, value)) {
            out = static_cast<float>(value);
        }
    }
    // An alpha that version 0 stored as 0 to 255.
    void alpha(int tag, float& out, bool asInteger) {
        if (!asInteger) {
            float32(tag, out);
            return;
        }
        int32_t value = 0;
        if (int32(tag, value)) {
            // Example: 128 becomes about 0.502, and 255 becomes 1.
            out = static_cast<float>(value) / 255.0f;
        }
    }
    // A scale that version 0 stored as 16.16 fixed point.
    void scale(int tag, float& out, bool asFixed) {
        if (!asFixed) {
            float32(tag, out);
            return;
        }
        int32_t value = 0;
        if (int32(tag, value)) {
            out = fixedScaleToFactor(value);
        }
    }
    // A size that versions 0 and 1 stored as one unsigned byte.
    void size(int tag, int32_t& out, bool asByte) {
        if (!asByte) {
            int32(tag, out);
            return;
        }
        uint8_t value = 0;
        if (byte(tag, value)) {
            out = value;
        }
    }

private:
    CSerializer& serializer;
};

}  // namespace

// The NaN test comes first because std::clamp returns a NaN unchanged, since every comparison with
// it is false. Example: 5e7 becomes 1048576, and -3 stays -3.
float CFontProperty::boundKerning(float value) {
    return std::isnan(value) ? 0.0f : std::clamp(value, -kMaxKerning, kMaxKerning);
}

void CFontProperty::applyParams(const CScriptBlock& block) {
    const auto& params = block.params;
    // with applies a change only when the key is present, so absent keys keep the current value.
    // decimal divides by its divisor: entirealpha 128 becomes about 0.502, and xscale 150 becomes
    // 1.5.
    auto with = [&](const char* key, auto apply) {
        auto it = params.find(key);
        if (it != params.end()) {
            apply(it->second);
        }
    };
    auto decimal = [&](const char* key, float& field, double divisor) {
        with(key, [&](const std::string& text) { field = static_cast<float>(readDecimal(text) / divisor); });
    };
    auto integer = [&](const char* key, int32_t& field) {
        with(key, [&](const std::string& text) { field = readInteger(text); });
    };
    auto hex = [&](const char* key, uint32_t& field) {
        with(key, [&](const std::string& text) { field = readHex(text); });
    };
    // A flag is true whenever the text reads as a non-zero integer.
    auto flag = [&](const char* key, bool& field) {
        with(key, [&](const std::string& text) { field = readInteger(text) != 0; });
    };

    decimal("left", left, 1);
    decimal("top", top, 1);
    decimal("width", width, 1);
    decimal("height", height, 1);
    decimal("entirealpha", entirealpha, 255);
    decimal("entireanchorx", entireanchorx, 1);
    decimal("entireanchory", entireanchory, 1);
    decimal("entirerotate", entirerotate, 1);
    decimal("alpha", alpha, 255);
    decimal("rotate", rotate, 1);
    integer("size", size);
    integer("shadow", shadow);
    integer("outline", outline);
    integer("rubysize", rubysize);
    integer("rubyshadow", rubyshadow);
    integer("rubyoutline", rubyoutline);
    decimal("spacetop", spacetop, 1);
    decimal("spacemiddle", spacemiddle, 1);
    decimal("spacebottom", spacebottom, 1);
    decimal("kerning", kerning, 1);
    decimal("rubykerning", rubykerning, 1);
    // The kerning values are bounded here, before any later use, so a huge or NaN kerning from a
    // tag is not kept.
    kerning = boundKerning(kerning);
    rubykerning = boundKerning(rubykerning);
    integer("overflow", overflow);
    decimal("entirexscale", entirexscale, 100);
    decimal("entireyscale", entireyscale, 100);
    decimal("xscale", xscale, 100);
    decimal("yscale", yscale, 100);
    hex("color", color);
    hex("shadowcolor", shadowcolor);
    hex("outlinecolor", outlinecolor);
    with("face", [&](const std::string& text) { face = text; });
    with("rubyface", [&](const std::string& text) { rubyface = text; });
    flag("anchorcenter", anchorcenter);
    flag("visible", visible);
    flag("vertical", vertical);
    flag("hung", hung);
    // Unknown names leave layermode unchanged. The numbers are the ones layerModeName maps back to
    // names.
    with("layermode", [&](const std::string& text) {
        if (text == "normal") {
            layermode = 0;
        } else if (text == "add") {
            layermode = 1;
        } else if (text == "screen") {
            layermode = 4;
        } else if (text == "multiply") {
            layermode = 2;
        }
    });
    with("align", [&](const std::string& text) {
        if (text == "left") {
            align = kTextAlignLeft;
        } else if (text == "center") {
            align = kTextAlignCenter;
        } else if (text == "right") {
            align = kTextAlignRight;
        } else if (text == "equalize") {
            align = kTextAlignEqualize;
        }
    });
    // Last, so that a legacy decoration word overrides shadow and outline given in the same tag.
    with("style", [&](const std::string& text) {
        // The key replaces the whole style: bits that are not named are cleared, and unknown words
        // are skipped.
        style = 0;
        std::vector<std::string> words;
        splitText(text.c_str(), words, ",", kEncodingShiftJis);
        bool legacy = false;
        bool legacyShadow = false;
        bool legacyOutline = false;
        for (const std::string& word : words) {
            if (word == "bold") {
                style |= kTextStyleBold;
            } else if (word == "italic") {
                style |= kTextStyleItalic;
            } else if (word == "underline") {
                style |= kTextStyleUnderline;
            } else if (word == "strikeout") {
                style |= kTextStyleStrikeout;
            } else if (word == "single") {
                legacy = true;
            } else if (word == "shadow") {
                legacy = legacyShadow = true;
            } else if (word == "outline") {
                legacy = legacyOutline = true;
            } else if (word == "outline_shadow") {
                legacy = legacyShadow = legacyOutline = true;
            }
        }
        // Any legacy word resets shadow and outline for both text and ruby. "single" only clears
        // them, and "bold,outline" gives bold with outline and rubyoutline 1 and both shadows 0.
        if (legacy) {
            shadow = outline = rubyshadow = rubyoutline = 0;
            if (legacyShadow) {
                shadow = rubyshadow = 1;
            }
            if (legacyOutline) {
                outline = rubyoutline = 1;
            }
        }
    });
}

// Alpha and scales are written in the units that applyParams divides out again: alpha 0.5 writes
// as 127.5, and xscale 1.5 writes as 150.
std::string CFontProperty::toText() const {
    std::string out = "font";
    appendFloat(out, "left", left);
    appendFloat(out, "top", top);
    appendFloat(out, "width", width);
    appendFloat(out, "height", height);
    appendFloat(out, "entirealpha", entirealpha * 255.0f);
    appendFloat(out, "entireanchorx", entireanchorx);
    appendFloat(out, "entireanchory", entireanchory);
    appendFloat(out, "entirerotate", entirerotate);
    appendFloat(out, "alpha", alpha * 255.0f);
    appendFloat(out, "rotate", rotate);
    appendInt(out, "size", size);
    appendInt(out, "shadow", shadow);
    appendInt(out, "outline", outline);
    appendInt(out, "rubysize", rubysize);
    appendInt(out, "rubyshadow", rubyshadow);
    appendInt(out, "rubyoutline", rubyoutline);
    appendFloat(out, "spacetop", spacetop);
    appendFloat(out, "spacemiddle", spacemiddle);
    appendFloat(out, "spacebottom", spacebottom);
    appendFloat(out, "kerning", kerning);
    appendFloat(out, "rubykerning", rubykerning);
    appendInt(out, "overflow", overflow);
    appendFloat(out, "entirexscale", entirexscale * 100.0f);
    appendFloat(out, "entireyscale", entireyscale * 100.0f);
    appendFloat(out, "xscale", xscale * 100.0f);
    appendFloat(out, "yscale", yscale * 100.0f);
    appendColor(out, "color", color);
    appendColor(out, "shadowcolor", shadowcolor);
    appendColor(out, "outlinecolor", outlinecolor);
    appendText(out, "face", face);
    appendText(out, "rubyface", rubyface);
    appendFlag(out, "anchorcenter", anchorcenter);
    appendFlag(out, "visible", visible);
    appendFlag(out, "vertical", vertical);
    appendFlag(out, "hung", hung);
    if (const char* name = layerModeName(layermode)) {
        appendText(out, "layermode", name);
    }
    if (const char* name = alignName(align)) {
        appendText(out, "align", name);
    }
    // The style key is always written, even when it is empty, and it holds only the four bits
    // listed.
    out += ",style,";
    // The names are joined by an escaped comma, so that the list stays one value of the tag text.
    bool first = true;
    for (const auto& [bit, name] :
         {std::pair{kTextStyleBold, "bold"}, std::pair{kTextStyleItalic, "italic"},
          std::pair{kTextStyleUnderline, "underline"}, std::pair{kTextStyleStrikeout, "strikeout"}}) {
        if ((style & bit) != 0) {
            if (!first) {
                out += "\\,";
            }
            out += name;
            first = false;
        }
    }
    return out;
}

void CFontProperty::serialize(CSerializer& s) const {
    // The version goes first, under tag 35.
    s.writeInt32(kRecordVersion, 35);
    s.writeInt32(left, 3);
    s.writeInt32(top, 4);
    s.writeInt32(width, 5);
    s.writeInt32(height, 6);
    s.writeInt32(entirealpha, 10);
    s.writeInt32(entireanchorx, 7);
    s.writeInt32(entireanchory, 8);
    // Flags go out as single bytes; flag reads any non-zero byte back as true.
    s.writeByte(anchorcenter, 9);
    s.writeInt32(entirexscale, 11);
    s.writeInt32(entireyscale, 12);
    s.writeInt32(entirerotate, 13);
    s.writeInt32(layermode, 14);
    s.writeByte(visible, 15);
    s.writeInt32(alpha, 16);
    s.writeInt32(xscale, 17);
    s.writeInt32(yscale, 18);
    s.writeInt32(rotate, 19);
    s.writeString(face, 1);
    s.writeString(rubyface, 2);
    s.writeInt32(size, 20);
    s.writeInt32(shadow, 37);
    s.writeInt32(outline, 38);
    s.writeInt32(rubysize, 21);
    s.writeInt32(rubyshadow, 39);
    s.writeInt32(rubyoutline, 40);
    s.writeInt32(spacetop, 22);
    s.writeInt32(spacemiddle, 23);
    s.writeInt32(spacebottom, 24);
    s.writeInt32(kerning, 33);
    s.writeInt32(rubykerning, 34);
    s.writeInt32(color, 25);
    s.writeInt32(shadowcolor, 26);
    s.writeInt32(outlinecolor, 27);
    s.writeInt32(align, 28);
    s.writeInt32(style, 29);
    s.writeByte(vertical, 30);
    s.writeByte(hung, 31);
    s.writeInt32(overflow, 36);
}

void CFontProperty::deserialize(CSerializer& s) {
    // Fields are read in the order written, so that a sequential (untagged) stream reads back too.
    CFieldReader read(s);
    int32_t version = 0;
    read.int32(35, version);
    // version stays 0 when tag 35 is missing, so such a record is read with the version-0 integer
    // and fixed-point forms.
    const bool integers = version == 0;
    const bool legacyStyle = version < 2;

    read.number(3, left, integers);
    read.number(4, top, integers);
    read.number(5, width, integers);
    read.number(6, height, integers);
    read.alpha(10, entirealpha, integers);
    read.number(7, entireanchorx, integers);
    read.number(8, entireanchory, integers);
    read.flag(9, anchorcenter);
    read.scale(11, entirexscale, integers);
    read.scale(12, entireyscale, integers);
    read.number(13, entirerotate, integers);
    read.int32(14, layermode);
    read.flag(15, visible);
    read.alpha(16, alpha, integers);
    read.scale(17, xscale, integers);
    read.scale(18, yscale, integers);
    read.number(19, rotate, integers);
    read.text(1, face);
    read.text(2, rubyface);
    // Versions 0 and 1 stored the size as one unsigned byte, 0 to 255.
    read.size(20, size, legacyStyle);
    // Old records have no shadow or outline fields. Both are cleared here for text and ruby, and
    // the style bits read below may set them again.
    if (legacyStyle) {
        shadow = outline = rubyshadow = rubyoutline = 0;
    } else {
        read.int32(37, shadow);
        read.int32(38, outline);
    }
    read.size(21, rubysize, legacyStyle);
    if (!legacyStyle) {
        read.int32(39, rubyshadow);
        read.int32(40, rubyoutline);
    }
    read.number(22, spacetop, integers);
    read.number(23, spacemiddle, integers);
    read.number(24, spacebottom, integers);
    read.number(33, kerning, integers);
    read.number(34, rubykerning, integers);
    kerning = boundKerning(kerning);
    rubykerning = boundKerning(rubykerning);
    read.uint32(25, color);
    read.uint32(26, shadowcolor);
    read.uint32(27, outlinecolor);
    read.int32(28, align);
    // Applies only when the style field was read and the record is old. The low three bits are
    // then cleared. Example: style 0x05 gives outline and rubyoutline 1 and style 0.
    if (read.int32(29, style) && legacyStyle) {
        // Older records kept shadow and outline as style bits 0x02 and 0x04.
        if ((style & 0x02) != 0) {
            shadow = rubyshadow = 1;
        }
        if ((style & 0x04) != 0) {
            outline = rubyoutline = 1;
        }
        style &= ~0x07;
    }
    read.flag(30, vertical);
    read.flag(31, hung);
    read.int32(36, overflow);
}

}  // namespace velmora
