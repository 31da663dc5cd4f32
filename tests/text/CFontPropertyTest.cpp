/*
 * Checks how CFontProperty, a text-layer property, fills itself from a "font" script tag, writes
 * itself back as tag text, and reads saved records of several record versions through CSerializer.
 * fontTag and applied build a tag from key/value pairs and apply it to a default property.
 * readRecord hand-writes a raw record, so a test can shape old or damaged saves field by field.
 * unusual gives a property whose every field differs from the defaults, so a round trip that drops
 * any field shows up as a difference in toText.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <type_traits>

#include "foundation/CSerializer.h"
#include "script/CScriptBlock.h"
#include "text/CFontProperty.h"

namespace velmora {
namespace {

// applied and unusual return properties by value, and the stacks are deques of them, so copying
// must stay possible.
static_assert(std::is_copy_constructible_v<CFontProperty>);
static_assert(std::is_base_of_v<CTextLayerProperty, CFontProperty>);

// Keys go into a map, so a later pair with the same key overwrites an earlier one. Keys differing
// only in case stay apart.
CScriptBlock fontTag(std::initializer_list<std::pair<std::string, std::string>> params) {
    CScriptBlock block("font");
    for (const auto& [key, value] : params) {
        block.params[key] = value;
    }
    return block;
}

// Starts from a default-constructed property, so each test sees only the effect of the tag it
// passes.
CFontProperty applied(std::initializer_list<std::pair<std::string, std::string>> params) {
    CFontProperty property;
    property.applyParams(fontTag(params));
    return property;
}

// Writes one nested object under tag 1 with the given fields and reads it into property.
void readRecord(CFontProperty& property, const std::function<void(CSerializer&)>& fields) {
    // The object is opened and closed by hand, so fields absent from the lambda are absent from
    // the record. This is how the version-zero and cut-record cases are produced.
    CSerializer writer;
    writer.beginObject(1, true);
    fields(writer);
    writer.endObject();
    CSerializer reader;
    reader.beginTaggedRead(writer.finish());
    reader.readObject(property, 1);
}

TEST(CFontProperty, DefaultsAndTheirText) {
    const CFontProperty property;
    // Both face names share this default, so a tag that sets only face leaves rubyface unchanged.
    EXPECT_EQ(property.face, "\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e");
    EXPECT_EQ(property.rubyface, property.face);
    EXPECT_EQ(property.size, 24);
    EXPECT_EQ(property.rubysize, 8);
    EXPECT_EQ(property.color, 0xFFFFFFu);
    EXPECT_TRUE(property.anchorcenter && property.visible && property.hung && !property.vertical);
    EXPECT_EQ(property.overflow, 0);

    // The text begins with the tag name, then the layer fields, and ends with the font fields.
    // With no style bits set, the style value is empty. Colours print as bare hex with no padding,
    // so black is 0x0.
    const std::string text = property.toText();
    const std::string start = "font,left,0,top,0,width,640,height,480,entirealpha,255,entireanchorx,0";
    const std::string end = "rubyface," + property.face +
                            ",anchorcenter,1,visible,1,vertical,0,hung,1,layermode,normal,align,left,style,";
    EXPECT_EQ(text.substr(0, start.size()), start);
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
    EXPECT_NE(text.find(",color,0xFFFFFF,shadowcolor,0x0,outlinecolor,0x0,"), std::string::npos);
}

TEST(CFontProperty, LegacyStyleWordsOverrideShadowAndOutline) {
    struct SCase {
        std::string style;
        int32_t bits, shadow, rubyshadow, outline, rubyoutline;
    };
    // The style word list replaces the whole bit set, which clears the preset bold. The legacy
    // words shadow, single and outline_shadow set shadow and outline to 0 or 1 on both text and
    // ruby, overriding the numbers given in the same tag. An unknown word adds nothing and leaves
    // those numbers alone.
    const SCase cases[] = {
        {"shadow", 0, 1, 1, 0, 0},
        {"bold,outline", kTextStyleBold, 0, 0, 1, 1},
        {"single", 0, 0, 0, 0, 0},
        {"outline_shadow,italic", kTextStyleItalic, 1, 1, 1, 1},
        {"underline,strikeout,nonsense", kTextStyleUnderline | kTextStyleStrikeout, 3, 4, 5, 6},
        {"", 0, 3, 4, 5, 6},  // no word: the decorations are cleared, shadow and outline stay
    };
    for (const SCase& c : cases) {
        CFontProperty property;
        property.style = kTextStyleBold;
        property.applyParams(fontTag({{"style", c.style},
                                      {"shadow", "3"},
                                      {"rubyshadow", "4"},
                                      {"outline", "5"},
                                      {"rubyoutline", "6"}}));
        EXPECT_EQ(property.style, c.bits) << c.style;
        EXPECT_EQ(property.shadow, c.shadow) << c.style;
        EXPECT_EQ(property.rubyshadow, c.rubyshadow) << c.style;
        EXPECT_EQ(property.outline, c.outline) << c.style;
        EXPECT_EQ(property.rubyoutline, c.rubyoutline) << c.style;
    }
}

TEST(CFontProperty, StyleSplitsOnCommasBetweenWholeCharacters) {
    // A comma is the second byte of no character (no byte below 0x40 is): after a lone lead byte it still
    // parts the list, and the stray byte names no style.
    const CFontProperty property = applied({{"style",
                                             "bold,\x82\x2C"
                                             "italic"}});
    EXPECT_EQ(property.style, kTextStyleBold | kTextStyleItalic);
}

TEST(CFontProperty, NumbersColoursAndWords) {
    // Hex is read with or without a 0x prefix. Leading spaces are skipped and parsing stops at the
    // first non-hex character. A "#" prefix stops it at once, giving 0.
    for (const char* red : {"FF0000", "0xff0000", "0XFF0000", "  ff0000zz"}) {
        EXPECT_EQ(applied({{"color", red}}).color, 0xFF0000u) << red;
    }
    EXPECT_EQ(applied({{"color", "#FF0000"}}).color, 0u);

    // Alphas are given out of 255 and stored as fractions, so 128 becomes 128/255. Scales are
    // percentages, so 150 becomes 1.5. Neither is clamped, so -10 gives a negative alpha. Numbers
    // parse as far as they can: " 12.5px" gives 12.5, "1e2" gives 100, "abc" gives 0 and "2x"
    // gives 2. Any nonzero flag, such as 7, counts as true.
    const CFontProperty numbers = applied({{"alpha", "128"},
                                           {"xscale", "150"},
                                           {"entirealpha", "-10"},
                                           {"left", " 12.5px"},
                                           {"top", "1e2"},
                                           {"width", "abc"},
                                           {"size", "-3"},
                                           {"overflow", "2x"},
                                           {"kerning", "-1.5"},
                                           {"vertical", "7"},
                                           {"hung", "0"}});
    EXPECT_FLOAT_EQ(numbers.alpha, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(numbers.xscale, 1.5f);
    EXPECT_FLOAT_EQ(numbers.entirealpha, -10.0f / 255.0f);
    EXPECT_FLOAT_EQ(numbers.left, 12.5f);
    EXPECT_FLOAT_EQ(numbers.top, 100.0f);
    EXPECT_FLOAT_EQ(numbers.width, 0.0f);
    EXPECT_EQ(numbers.size, -3);
    EXPECT_EQ(numbers.overflow, 2);
    EXPECT_FLOAT_EQ(numbers.kerning, -1.5f);
    EXPECT_TRUE(numbers.vertical);
    EXPECT_FALSE(numbers.hung);
    // toText turns the fractions back into the tag's units, 128 and 150. It prints floats with no
    // trailing zeros.
    const std::string text = numbers.toText();
    EXPECT_NE(text.find(",alpha,128,"), std::string::npos) << text;
    EXPECT_NE(text.find(",xscale,150,"), std::string::npos) << text;
    EXPECT_NE(text.find(",left,12.5,top,100,width,0,"), std::string::npos) << text;

    CFontProperty words;
    // A known word sets the mode or alignment. An unknown word such as transparent or middle keeps
    // whatever was set before.
    words.applyParams(fontTag({{"layermode", "screen"}, {"align", "equalize"}}));
    EXPECT_EQ(words.layermode, 4);
    EXPECT_EQ(words.align, kTextAlignEqualize);
    words.applyParams(fontTag({{"layermode", "transparent"}, {"align", "middle"}}));
    EXPECT_EQ(words.layermode, 4);
    EXPECT_EQ(words.align, kTextAlignEqualize);
    // Only the lower-case key is read, and the face value is kept as written, file extension
    // included.
    words.applyParams(fontTag({{"Face", "ignored"}, {"face", "x.ttf"}, {"rubyface", "y"}}));
    EXPECT_EQ(words.face, "x.ttf");
    EXPECT_EQ(words.rubyface, "y");
}

TEST(CFontProperty, TextLeavesOutUnknownModesAndJoinsStyleNames) {
    CFontProperty property;
    // Layermode 3 and align 9 have no word, so toText leaves those keys out rather than writing a
    // number.
    property.layermode = 3;
    property.align = 9;
    property.style = kTextStyleBold | kTextStyleUnderline;
    property.left = 0.1f;
    const std::string text = property.toText();
    EXPECT_EQ(text.find("layermode"), std::string::npos);
    EXPECT_EQ(text.find("align"), std::string::npos);
    // 0.1f is printed with enough digits to read back as the same float, hence 0.100000001 and not
    // 0.1.
    EXPECT_NE(text.find(",left,0.100000001,"), std::string::npos) << text;
    // Style names are joined with an escaped comma, so the whole list stays one tag value.
    const std::string tail = ",style,bold\\,underline";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

CFontProperty unusual() {
    CFontProperty p;
    p.left = 1.25f;
    p.top = -2;
    p.width = 300;
    p.height = 200;
    p.entireanchorx = 3;
    p.entireanchory = 4;
    p.anchorcenter = false;
    p.entirealpha = 0.5f;
    p.entirexscale = 1.5f;
    p.entireyscale = 0.25f;
    p.entirerotate = 45;
    p.layermode = 2;
    p.visible = false;
    p.alpha = 0.75f;
    p.xscale = 2;
    p.yscale = 3;
    p.rotate = 10;
    p.face = "font/a.ttf";
    p.rubyface = "ruby";
    p.size = 300;
    p.shadow = 2;
    p.outline = 3;
    p.rubysize = 12;
    p.rubyshadow = 4;
    p.rubyoutline = 5;
    p.spacetop = 1;
    p.spacemiddle = 2;
    p.spacebottom = 3;
    p.kerning = -1;
    p.rubykerning = 0.5f;
    p.color = 0x123456;
    p.shadowcolor = 0xABCDEF;
    // The top byte is set so the round trip must keep all 32 bits of a colour, not just the low
    // 24.
    p.outlinecolor = 0xFF000000;
    p.align = kTextAlignRight;
    p.style = kTextStyleItalic;
    p.vertical = true;
    p.hung = false;
    p.overflow = 1;
    return p;
}

TEST(CFontProperty, SavedRecordReadsBackInBothModes) {
    // The writer and the reader must be set to the same mode, since each record is read as it was
    // written.
    for (bool sequential : {false, true}) {
        const CFontProperty original = unusual();
        CSerializer writer;
        writer.setSequential(sequential);
        writer.writeObject(original, 1);
        CSerializer reader;
        reader.setSequential(sequential);
        reader.beginTaggedRead(writer.finish());
        CFontProperty back;
        reader.readObject(back, 1);
        EXPECT_FALSE(reader.hasFailed());
        EXPECT_EQ(back.toText(), original.toText()) << sequential;
        // These two are also checked on their own, in case the text comparison does not show them.
        EXPECT_EQ(back.overflow, 1);
        EXPECT_EQ(back.outlinecolor, 0xFF000000u);
    }
}

TEST(CFontProperty, FontStacksGoThroughTheEngineReaders) {
    std::deque<std::deque<CFontProperty>> stacks(2);
    stacks[0].push_back(unusual());
    stacks[1].push_back(CFontProperty());
    stacks[1].push_back(unusual());
    CSerializer writer;
    // The stacks are written with the generic writer but read back with the font-specific reader.
    // The outer count and each inner count must survive, and so must the order within each stack.
    writer.writeObjectStacks(stacks, 1);
    CSerializer reader;
    reader.beginTaggedRead(writer.finish());
    std::deque<std::deque<CFontProperty>> back;
    reader.readFontPropertyStacks(back);
    ASSERT_EQ(back.size(), 2u);
    ASSERT_EQ(back[1].size(), 2u);
    EXPECT_EQ(back[0][0].toText(), unusual().toText());
    EXPECT_EQ(back[1][0].toText(), CFontProperty().toText());
}

TEST(CFontProperty, VersionOneRecordsCarryShadowAndOutlineInTheStyle) {
    // The shadow and outline of 7 set here show that the record's style word overrides them.
    CFontProperty property;
    property.shadow = property.outline = 7;
    readRecord(property, [](CSerializer& s) {
        // Field 35 holds the record version; a record without it is read as version zero. Here the
        // style word 0x0A comes out as bold with a shadow of 1 and no outline. In version one,
        // alpha at field 16 is the fraction itself, not a value out of 255.
        s.writeInt32(1, 35);
        s.writeInt32(0x0A, 29);
        // The sizes are single bytes read as unsigned, so 200 stays 200 rather than turning
        // negative.
        s.writeByte(static_cast<char>(200), 20);
        s.writeByte(static_cast<char>(10), 21);
        s.writeInt32(0.5f, 16);
    });
    EXPECT_EQ(property.style, kTextStyleBold);
    EXPECT_EQ(property.shadow, 1);
    EXPECT_EQ(property.rubyshadow, 1);
    EXPECT_EQ(property.outline, 0);
    EXPECT_EQ(property.rubyoutline, 0);
    EXPECT_EQ(property.size, 200);
    EXPECT_EQ(property.rubysize, 10);
    EXPECT_FLOAT_EQ(property.alpha, 0.5f);
}

TEST(CFontProperty, VersionZeroRecordsStoreIntegersAndFixedPointScales) {
    CFontProperty property;
    // No version field is written, so every field is read in its version-zero form. Whole numbers
    // are used for positions, alpha over 255 and kerning, and 16.16 fixed point for scales:
    // 0x18000 / 65536 = 1.5. A style word of 0x04 gives an outline of 1 on text and ruby and
    // leaves no style bits.
    readRecord(property, [](CSerializer& s) {
        s.writeInt32(int32_t{0x00018000}, 11);   // 1.5 in 16.16
        s.writeInt32(int32_t{-0x00008000}, 12);  // -0.5
        s.writeInt32(int32_t{128}, 16);
        s.writeInt32(int32_t{40}, 3);
        s.writeInt32(int32_t{-7}, 33);
        s.writeInt32(int32_t{0x04}, 29);
    });
    EXPECT_FLOAT_EQ(property.entirexscale, 1.5f);
    EXPECT_FLOAT_EQ(property.entireyscale, -0.5f);
    EXPECT_FLOAT_EQ(property.alpha, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(property.left, 40.0f);
    EXPECT_FLOAT_EQ(property.kerning, -7.0f);
    EXPECT_EQ(property.outline, 1);
    EXPECT_EQ(property.rubyoutline, 1);
    EXPECT_EQ(property.style, 0);
}

// The spacing between characters is held within kMaxKerning wherever a style comes from: a saved record
// (a slot or a memory save is outside input, and may hold any float, NaN too) and a tag's own value, so
// that the layout never turns a spacing past an int's reach into one.
TEST(CFontProperty, KerningIsHeldWithinItsBoundFromASaveAndFromATag) {
    const float big = CFontProperty::kMaxKerning;
    // Finite values beyond the bound, and infinity, are clamped to it. NaN becomes 0, and values
    // inside the bound are kept as they are. Fields 33 and 34 hold the text and ruby kerning.
    const struct {
        float saved;
        float kept;
    } records[] = {
        {1e30f, big},
        {-3e9f, -big},
        {std::numeric_limits<float>::infinity(), big},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {-12.5f, -12.5f},
    };
    for (const auto& r : records) {
        SCOPED_TRACE(r.saved);
        CFontProperty property;
        readRecord(property, [&r](CSerializer& s) {
            s.writeInt32(2, 35);
            s.writeInt32(r.saved, 33);
            s.writeInt32(r.saved, 34);
        });
        EXPECT_EQ(property.kerning, r.kept);
        EXPECT_EQ(property.rubykerning, r.kept);
    }
    // A version-0 record's integers stay within it anyway.
    CFontProperty old;
    readRecord(old, [](CSerializer& s) { s.writeInt32(int32_t{INT32_MIN}, 33); });
    EXPECT_EQ(old.kerning, -big);

    const struct {
        const char* given;
        float kept;
    } tags[] = {{"3000000000", big}, {"-1e39", -big}, {"1048576", big}, {"-4.5", -4.5f}};
    for (const auto& t : tags) {
        SCOPED_TRACE(t.given);
        const CFontProperty property = applied({{"kerning", t.given}, {"rubykerning", t.given}});
        EXPECT_EQ(property.kerning, t.kept);
        EXPECT_EQ(property.rubykerning, t.kept);
    }
}

TEST(CFontProperty, AbsentAndCutFieldsKeepTheirValues) {
    CFontProperty property;
    property.overflow = 3;
    property.face = "kept";
    // A version-two record holding only the size changes the size. Every field it leaves out keeps
    // the value set before the read.
    readRecord(property, [](CSerializer& s) {
        s.writeInt32(2, 35);
        s.writeInt32(99, 20);
    });
    EXPECT_EQ(property.overflow, 3);
    EXPECT_EQ(property.face, "kept");
    EXPECT_EQ(property.size, 99);

    // A face whose length runs past the data.
    CSerializer writer;
    writer.beginObject(1, true);
    writer.writeInt32(2, 35);
    // Field 1 is the face, written here as a length of 1000 with no text behind it. The read fails
    // for that field, and the earlier face stays.
    writer.writeInt32(int32_t{1000}, 1);
    writer.endObject();
    CSerializer reader;
    reader.beginTaggedRead(writer.finish());
    reader.readObject(property, 1);
    EXPECT_EQ(property.face, "kept");
}

}  // namespace
}  // namespace velmora
