#pragma once

#include <cstdint>
#include <string>

#include "graphics/gl/CGlProgram.h"

namespace velmora {

// The built-in effect's linked programs kept on disk between runs as the driver's own binaries: building
// one from source costs tens of milliseconds at every start, loading its binary well under one. A file
// is named after the stages and the driver that made it, so another driver or a changed effect never
// finds it; one the driver refuses is built from source again and replaced.
class CGlProgramCache {
public:
    // folder empty: nothing is kept. The driver's identity comes from the current context.
    CGlProgramCache(const SGlApi& gl, std::string folder);

    // Makes program from the kept binary of these stages; false when there is none that the driver takes.
    bool load(CGlProgram& program, const std::string& vertexStage, const std::string& fragmentStage) const;
    // Keeps the binary of program, just built from these stages, for the next run.
    void store(const CGlProgram& program, const std::string& vertexStage, const std::string& fragmentStage) const;

    // The file that holds (or would hold) the program of these stages; empty without a folder.
    std::string pathOf(const std::string& vertexStage, const std::string& fragmentStage) const;

private:
    uint64_t keyOf(const std::string& vertexStage, const std::string& fragmentStage) const;

    std::string folder;
    std::string driver;
};

}  // namespace velmora
