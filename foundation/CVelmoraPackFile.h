#pragma once

#include <map>
#include <string>

#include "foundation/CPackFile.h"

namespace velmora {

// The pack file through which the engine reads game data. On top of the pack file it knows magic paths:
// ":name/rest" opens target/rest for the target that scripts gave name.
class CVelmoraPackFile : public CPackFile {
public:
    std::unique_ptr<CFile> clone(bool copyState) const override;
    bool open(const char* path) override;

    // A non-empty target sets or replaces name; an empty one removes it.
    static void setMagicPath(const std::string& name, const std::string& target);
    static std::map<std::string, std::string> getMagicPaths();
    // Tests only.
    static void resetMagicPaths();
};

}  // namespace velmora
