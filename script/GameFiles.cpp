#include "script/GameFiles.h"

#include "foundation/CVelmoraPackFile.h"

namespace velmora {

bool readGameFile(const std::string& name, std::string& contents) {
    CVelmoraPackFile file;
    if (file.open(name.c_str())) {
        return true;
    }
    long size = file.getSize();
    if (size < 0) {
        return true;
    }
    contents.resize(static_cast<size_t>(size));
    unsigned got = size > 0 ? file.read(contents.data(), static_cast<unsigned>(size)) : 0;
    contents.resize(got);
    return false;
}

}  // namespace velmora
