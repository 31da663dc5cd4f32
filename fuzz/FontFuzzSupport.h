#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CFileFactory.h"
#include "graphics/CSoftwareRenderer.h"
#include "tests/graphics/ImageTestSupport.h"
#include "text/CRenderedFontFile.h"
#include "text/GlyphCache.h"

namespace velmora::fuzzing {

// Empties the process-wide glyph tables when made and again when it goes, so that an input leaves nothing
// behind: libFuzzer takes an input that allocates more than it frees for a possible leak, and runs it again
// under the leak checker.
class CGlyphTablesScope {
public:
    CGlyphTablesScope() { reset(); }
    ~CGlyphTablesScope() { reset(); }
    CGlyphTablesScope(const CGlyphTablesScope&) = delete;
    CGlyphTablesScope& operator=(const CGlyphTablesScope&) = delete;

private:
    static void reset() {
        resetGlyphCaches();
        resetRenderedFontCharsets();
    }
};

// A software renderer that hands out again the surfaces no one holds any more: each input starts the glyph
// tables afresh, and a page mapped and unmapped for every input (under the sanitizer, with its shadow and
// quarantine) cost more than all the rest of the input's work.
class CRecyclingRenderer : public CSoftwareRenderer {
public:
    std::shared_ptr<ISurface> createSurface() override {
        for (const std::shared_ptr<ISurface>& surface : kept) {
            if (surface.use_count() == 1) {
                return surface;
            }
        }
        std::shared_ptr<ISurface> surface = CSoftwareRenderer::createSurface();
        if (kept.size() < kMaxKept) {
            kept.push_back(surface);
        }
        return surface;
    }

private:
    static constexpr size_t kMaxKept = 4;
    std::vector<std::shared_ptr<ISurface>> kept;
};

// Files in memory by name: a name that is not there does not open.
class CMemoryFiles : public CFileFactory {
public:
    class CNamedFile : public CFile {
    public:
        explicit CNamedFile(const CMemoryFiles& owner) : owner(owner) {}

        bool open(const char* name) override {
            close();
            auto it = owner.files.find(name);
            if (it == owner.files.end()) {
                return true;
            }
            content = std::make_unique<testing::CBytesFile>(it->second);
            path = name;
            return false;
        }
        unsigned read(void* buffer, unsigned count) override {
            return content != nullptr ? content->read(buffer, count) : 0;
        }
        int seek(long offset, int origin) override {
            return content != nullptr ? content->seek(offset, origin) : -1;
        }
        long tell() override { return content != nullptr ? content->tell() : -1; }
        long getSize() override { return content != nullptr ? content->getSize() : -1; }
        int close() override {
            content.reset();
            return 0;
        }

    private:
        const CMemoryFiles& owner;
        std::unique_ptr<testing::CBytesFile> content;
    };

    std::shared_ptr<CFile> create() override { return std::make_shared<CNamedFile>(*this); }

    std::map<std::string, std::vector<uint8_t>> files;
};

}  // namespace velmora::fuzzing
