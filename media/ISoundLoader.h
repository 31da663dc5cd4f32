#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velmora {

class CFile;
class ISound;

// Makes sources of one kind from opened files.
class ISoundLoader {
public:
    virtual ~ISoundLoader() = default;

    // The file name extensions the loader claims, in order (the vector is filled in place).
    virtual void getExtensions(std::vector<std::string>& extensions) = 0;
    // A new source over the open file. True on failure, and out is then empty.
    virtual bool load(std::shared_ptr<ISound>& out, std::shared_ptr<CFile> file) = 0;
};

}  // namespace velmora
