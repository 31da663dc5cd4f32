#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/CFile.h"
#include "foundation/CFileFactory.h"

namespace velmora {

// A pre-rendered font (".rft"): the magic "rft0" to "rft3", a directory of (uint32 offset, uint32 length)
// pairs, one per 16-bit code of the version's code ranges, and each entry's data (a glyph image, or in
// "rft3" at code 0 the INI text of the font's metrics). This file opens an ".rft" file through the game's
// file layer and then reads as a file that holds only the data of one entry, so that the image loaders
// can decode a glyph as a file of its own. Nothing stays open between entries.
class CRenderedFontFile : public CFile {
public:
    explicit CRenderedFontFile(std::shared_ptr<CFileFactory> fileFactory);
    ~CRenderedFontFile() override;

    std::unique_ptr<CFile> clone(bool copyState) const override;
    // Always fails: the window is opened by openEntry.
    bool open(const char* path) override;
    unsigned read(void* buffer, unsigned count) override;
    // Positions are relative to the entry and must stay inside it; a relative move that would leave it
    // does nothing and succeeds, an absolute one fails.
    int seek(long offset, int origin) override;
    // -1 when the position lies outside the entry.
    long tell() override;
    long getSize() override { return entrySize; }
    int close() override;

    // Opens name (else name + ".rft") and makes the entry of code the file's content. Fails for missing
    // files, unknown magics, codes outside the ranges, and directory slots that point past the file.
    bool openEntry(const std::string& name, int code);
    // 0 for "rft0", 1 for "rft1" and "rft2", 3 for "rft3".
    int getVersion() const { return version; }
    // "rft2": the glyph images are 32-bit colour.
    bool isColor32() const { return color32; }

private:
    // The entry index of code in the version's ranges, or -1.
    int64_t findEntryIndex(int code, bool utf8Ranges) const;
    // Reads the directory slot of an index; false when it lies outside the file or points past it.
    bool readSlot(int64_t index, uint32_t& offset, uint32_t& length);
    // Whether an "rft3" file names UTF-8 in its metrics (remembered per file name).
    bool usesUtf8Ranges(const std::string& name);

    std::shared_ptr<CFileFactory> fileFactory;
    std::shared_ptr<CFile> source;
    int64_t sourceSize = 0;
    int64_t entryOffset = 0;
    int64_t entrySize = 0;
    int version = 0;
    bool color32 = false;
    std::string entryName;
    int entryCode = 0;
};

// Tests only: forgets the character sets remembered for "rft3" files.
void resetRenderedFontCharsets();

}  // namespace velmora
