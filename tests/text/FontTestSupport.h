/*
 * Test helpers for the font tests. CFakeFont is a CFont whose glyphs a test adds as solid or blank
 * bitmaps. It accepts only the faces it was built with and counts how often it is opened and asked
 * for glyphs, so a test can prove that a path never rasterised. FontTablesTest resets the
 * process-wide glyph caches, FreeType faces, system fonts, rendered-font charsets and text
 * encoding before and after each test. SystemFontsTest also installs the platform's system
 * services for the length of a test and finds the file of an installed family.
 */
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/SystemServices.h"
#include "foundation/TextEncoding.h"
#include "graphics/CSoftwareRenderer.h"
#include "platform/CPlatformFactory.h"
#include "text/CFont.h"
#include "text/CFreeTypeFont.h"
#include "text/CRenderedFontFile.h"
#include "text/CSystemFont.h"
#include "text/GlyphCache.h"

namespace velmora::testing {

// A font source with glyphs the test chooses. Opens only the faces it was given and counts what it is
// asked.
class CFakeFont : public CFont {
public:
    struct SGlyph {
        int width = 0;
        int height = 0;
        int left = 0;
        int top = 0;
        int advance = 0;
        int bytesPerPixel = 1;
        // Rows are width * bytesPerPixel bytes with no padding, which is why getGlyph sets the
        // pitch to that product.
        std::vector<uint8_t> bits;  // packed rows
    };

    explicit CFakeFont(std::set<std::string> faces = {"fake"}) : faces(std::move(faces)) {}

    bool open(const std::string& face, int, int newSize, bool, bool, bool) override {
        ++opens;
        if (faces.count(face) == 0) {
            // Like the other CFont calls here, open signals failure with true; an unknown face
            // leaves the size unchanged.
            return true;
        }
        size = newSize;
        return false;
    }
    bool getGlyph(int code, SGlyphBitmap& out) override {
        ++glyphRequests;
        auto it = glyphs.find(code);
        if (it == glyphs.end()) {
            return true;
        }
        const SGlyph& g = it->second;
        // Clears the output first, so fields this fake does not set never keep values from an
        // earlier glyph.
        out = SGlyphBitmap();
        // The bitmap points into the stored vector, so it stays valid only until that code's glyph
        // is replaced; empty glyphs give a null pointer.
        out.bits = g.bits.empty() ? nullptr : g.bits.data();
        out.left = g.left;
        out.top = g.top;
        out.width = g.width;
        out.height = g.height;
        out.bytesPerPixel = g.bytesPerPixel;
        out.pitch = g.width * g.bytesPerPixel;
        out.advance = g.advance;
        return false;
    }

    // A glyph of coverage value at every pixel.
    void addSolid(int code, int width, int height, int left, int top, int advance, uint8_t value = 255) {
        // The pixel count is computed in size_t, so width * height does not overflow int before
        // the vector is sized.
        SGlyph g{width,
                 height,
                 left,
                 top,
                 advance,
                 1,
                 std::vector<uint8_t>(static_cast<size_t>(width) * height, value)};
        glyphs[code] = g;
    }
    // A glyph without ink.
    void addBlank(int code, int advance) { glyphs[code] = SGlyph{0, 0, 0, 0, advance, 1, {}}; }
    void setBars(int underlineTop, int underlineHeight, int strikeoutTop, int strikeoutHeight) {
        underlinePosition = underlineTop;
        underlineSize = underlineHeight;
        strikeoutPosition = strikeoutTop;
        strikeoutSize = strikeoutHeight;
    }

    std::set<std::string> faces;
    std::map<int, SGlyph> glyphs;
    int opens = 0;
    int glyphRequests = 0;
};

// Every test starts and ends with empty process-wide font tables.
class FontTablesTest : public ::testing::Test {
protected:
    void SetUp() override { resetAll(); }
    void TearDown() override { resetAll(); }

    static void resetAll() {
        // Every table is cleared on both sides of each test, so state left by one test never
        // reaches the next.
        resetGlyphCaches();
        resetFreeTypeFaces();
        resetSystemFonts();
        resetRenderedFontCharsets();
        resetTextEncoding();
    }

    static std::shared_ptr<IGraphicsRenderer> makeGraphics() { return std::make_shared<CSoftwareRenderer>(); }
};

// The system's font services, for the tests that read installed fonts.
class SystemFontsTest : public FontTablesTest {
protected:
    void SetUp() override {
        FontTablesTest::SetUp();
        services = CPlatformFactory::createSystemServices();
        // The fixture owns the services, and TearDown unregisters them before they are destroyed.
        setSystemServices(services.get());
    }
    void TearDown() override {
        setSystemServices(nullptr);
        FontTablesTest::TearDown();
    }

    // The file of an installed family; empty when the family is not installed.
    std::string fontFile(const std::string& family) {
        std::set<std::string> families;
        services->enumerateFontFamilies(families, false, false, false);
        SFontMatch match;
        // The family must be enumerated, and findFontFile must succeed (return false), before
        // match.path is used.
        if (families.count(family) == 0 || services->findFontFile(family, false, false, false, match)) {
            return std::string();
        }
        return match.path;
    }

    std::unique_ptr<ISystemServices> services;
};

}  // namespace velmora::testing
