#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CFileFactory.h"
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
