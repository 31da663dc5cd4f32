#pragma once

#include <memory>

#include "foundation/CFile.h"

namespace velmora {

// Makes the file objects through which a subsystem reads: plain files, or (the pack-aware factory) files
// that find game data loose or in the pack archives.
class CFileFactory {
public:
    virtual ~CFileFactory() = default;
    virtual std::shared_ptr<CFile> create();
};

class CVelmoraPackFileFactory : public CFileFactory {
public:
    std::shared_ptr<CFile> create() override;
};

}  // namespace velmora
