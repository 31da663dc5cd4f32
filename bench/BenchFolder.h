#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/FilePaths.h"

namespace velmora {

// A temporary folder that is the game and the save folder while it lives, so that what an engine of a
// benchmark saves ("saveg.dat", "system.dat") never lands in the working directory.
class CBenchFolder {
public:
    explicit CBenchFolder(const std::string& name)
        : path(std::filesystem::temp_directory_path() /
               ("velmora_bench_" + name + "_" + std::to_string(getpid()))) {
        std::filesystem::create_directories(path);
        CFileBases::setGameFolder(path.string());
        CFileBases::setSaveFolder(path.string());
    }
    ~CBenchFolder() {
        CFileBases::reset();
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }

    CBenchFolder(const CBenchFolder&) = delete;
    CBenchFolder& operator=(const CBenchFolder&) = delete;

    const std::filesystem::path path;
};

}  // namespace velmora
