/*
 * Reads a whole file through a pack-file reader, returning true when opening or reading fails.
 */
#include "script/GameFiles.h"

#include "foundation/CVelmoraPackFile.h"

namespace velmora {

bool readGameFile(const std::string& name, std::string& contents) {
    CVelmoraPackFile file;
    if (file.open(name.c_str())) {
        return true;
    }
    return readWholeFile(file, contents);
}

}  // namespace velmora
