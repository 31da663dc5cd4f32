#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// Line alignment of a text style.
enum ETextAlign : int32_t {
    kTextAlignLeft = 0,
    kTextAlignCenter = 1,
    kTextAlignRight = 2,
    kTextAlignEqualize = 3,
};

// Decoration bits of a text style.
enum ETextStyle : int32_t {
    kTextStyleBold = 0x08,
    kTextStyleItalic = 0x10,
    kTextStyleUnderline = 0x20,
    kTextStyleStrikeout = 0x40,
};

// Everything a message layer needs to lay out and draw text: the text area, the transform of the text
// as a whole ("entire" values), the appearance of each character, the faces of base and ruby text with
// their sizes and decorations, spacing, colours, alignment and a few flags. Each field is named after the
// parameter key that sets it. The message layer exposes this record as CTextLayer::CProperty.
class CTextLayerProperty {
public:
    CTextLayerProperty();

    float left = 0;
    float top = 0;
    float width = 640;
    float height = 480;
    float entireanchorx = 0;
    float entireanchory = 0;
    // The layout places the anchor of the whole text itself (from its lines and alignment).
    bool anchorcenter = true;
    float entirealpha = 1.0f;  // 0 to 1
    float entirexscale = 1.0f;
    float entireyscale = 1.0f;
    float entirerotate = 0;  // degrees
    int32_t layermode = 0;   // ELayerMode: 0 normal, 1 add, 2 multiply, 4 screen
    bool visible = true;
    float alpha = 1.0f;  // per character, 0 to 1
    float xscale = 1.0f;
    float yscale = 1.0f;
    float rotate = 0;
    // A font file path, an ".rft" base name or an installed family, in the game's character set.
    std::string face;
    std::string rubyface;
    int32_t size = 24;
    int32_t shadow = 0;   // shadow offset in pixels, 0 none
    int32_t outline = 0;  // outline width in pixels, 0 none
    int32_t rubysize = 8;
    int32_t rubyshadow = 0;
    int32_t rubyoutline = 0;
    float spacetop = 0;
    float spacemiddle = 0;
    float spacebottom = 0;
    float kerning = 0;  // extra advance after each base character (may be negative)
    float rubykerning = 0;
    uint32_t color = 0xFFFFFF;  // 0xRRGGBB
    uint32_t shadowcolor = 0;
    uint32_t outlinecolor = 0;
    int32_t align = kTextAlignLeft;  // ETextAlign
    int32_t style = 0;               // ETextStyle bits
    bool vertical = false;
    // Line-head-prohibited characters may hang past the line end.
    bool hung = true;
};

// The default face in Shift_JIS: the fixed-pitch Japanese Gothic of the games' home platform. UTF-8
// games convert it at boot and in every new text layer.
extern const char kDefaultFontFace[];

}  // namespace velmora
