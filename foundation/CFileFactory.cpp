/*
 * The base factory makes plain files and the pack-aware one makes CVelmoraPackFile objects, both
 * behind shared pointers.
 */
#include "foundation/CFileFactory.h"

#include "foundation/CVelmoraPackFile.h"

namespace velmora {

std::shared_ptr<CFile> CFileFactory::create() {
    return std::make_shared<CFile>();
}

std::shared_ptr<CFile> CVelmoraPackFileFactory::create() {
    return std::make_shared<CVelmoraPackFile>();
}

}  // namespace velmora
