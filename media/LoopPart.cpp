// Pairing an intro file with its loop part.
#include "foundation/CFile.h"
#include "foundation/CFileName.h"
#include "media/ISound.h"

namespace velmora {

std::string loopPartName(const std::string& path) {
    CFileName name(path);
    std::string base = name.getPathWithoutExtension();
    if (base.size() < 2 || base.compare(base.size() - 2, 2, "_a") != 0) {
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
