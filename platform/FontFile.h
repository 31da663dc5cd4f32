#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <string>

namespace velmora {

// An installed font file read by FreeType through a handle of our own, so that it is opened as every other
// file is (a regular file only: a FIFO among the fonts fontconfig lists must not hold the engine). Lives as
// long as the face made from it, and is destroyed after that face.
class CFontFile {
public:
    CFontFile() = default;
    ~CFontFile();
    CFontFile(const CFontFile&) = delete;
    CFontFile& operator=(const CFontFile&) = delete;

    // Face index of the file at the UTF-8 path into face; true on failure (face stays null).
    bool openFace(FT_Library library, const std::string& path, long index, FT_Face& face);

private:
    FT_StreamRec stream{};
    std::FILE* file = nullptr;
};

}  // namespace velmora
