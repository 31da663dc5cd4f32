// Pairing an intro file with its loop part.
#include "foundation/CFile.h"
#include "foundation/CFileName.h"
#include "foundation/TextEncoding.h"
#include "media/ISound.h"

namespace velmora {

namespace {

// Whether text ends in the characters "_a": in Shift_JIS "ダa" (83 5F 61) ends in the same bytes.
bool endsInIntroMark(const std::string& text) {
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "_a") != 0) {
        return false;
    }
    size_t pos = 0;
    while (pos < text.size() - 2) {
        pos += getCharacterLength(text.data(), pos, text.size(), g_textEncoding);
    }
    return pos == text.size() - 2;
}

}  // namespace

std::string loopPartName(const std::string& path) {
    CFileName name(path);
    std::string base = name.getPathWithoutExtension();
    if (!endsInIntroMark(base)) {
        return std::string();
    }
    // A name part without a dot keeps the dot: "bgm_a" pairs with "bgm_b.".
    return base.substr(0, base.size() - 2) + "_b." + name.getExtension();
}

std::shared_ptr<CFile> openLoopPartFile(const CFile& intro) {
    std::string name = loopPartName(intro.getPath());
    if (name.empty()) {
        return nullptr;
    }
    std::shared_ptr<CFile> file = intro.clone(false);
    if (!file || file->open(name.c_str())) {
        return nullptr;
    }
    return file;
}

}  // namespace velmora
