/*
 * Keeps linked programs as files in one folder, each named by a 64-bit FNV-1a hash of the driver's
 * identity and both stage texts. load checks the header's marker, key and size, and that the file
 * ends right after the binary, before handing the bytes to CGlProgram::loadBinary; store writes a
 * temporary file and renames it over that name. The driver text is read once, in the constructor,
 * from the context current then.
 */
#include "graphics/gl/CGlProgramCache.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/RegularFile.h"

namespace velmora {

namespace {

constexpr char kMagic[8] = {'V', 'G', 'L', 'P', 'R', 'O', 'G', '1'};
// Far above any program the effect makes; a larger file is not read.
constexpr uint32_t kMaxBinary = 16u << 20;

// Written and read byte for byte as it lies in memory: 8 + 8 + 4 + 4 = 24 bytes, with no padding
// between the fields.
struct SHeader {
    char magic[8];
    uint64_t key;
    uint32_t format;
    uint32_t size;
};

// One round of 64-bit FNV-1a, continuing from hash, so that the driver and both stages chain into
// one key.
uint64_t fnv1a(uint64_t hash, const std::string& text) {
    for (unsigned char c : text) {
        hash = (hash ^ c) * 0x100000001B3ull;
    }
    // A separator, so that moving text from one part to the next changes the key.
    return (hash ^ 0xFFu) * 0x100000001B3ull;
}

std::string glText(const SGlApi& gl, GLenum name) {
    const auto* text = reinterpret_cast<const char*>(gl.GetString(name));
    return text != nullptr ? text : "";
}

}  // namespace

CGlProgramCache::CGlProgramCache(const SGlApi& gl, std::string folder) : folder(std::move(folder)) {
    if (!this->folder.empty()) {
        // Read only when there is a folder, since only keys need it; a driver update changes this
        // text and so every file name.
        driver = glText(gl, GL_VENDOR) + "\n" + glText(gl, GL_RENDERER) + "\n" + glText(gl, GL_VERSION) + "\n" +
                 glText(gl, GL_SHADING_LANGUAGE_VERSION);
    }
}

uint64_t CGlProgramCache::keyOf(const std::string& vertexStage, const std::string& fragmentStage) const {
    uint64_t hash = 0xCBF29CE484222325ull;
    hash = fnv1a(hash, driver);
    hash = fnv1a(hash, vertexStage);
    return fnv1a(hash, fragmentStage);
}

std::string CGlProgramCache::pathOf(const std::string& vertexStage, const std::string& fragmentStage) const {
    if (folder.empty()) {
        return std::string();
    }
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.bin",
                  static_cast<unsigned long long>(keyOf(vertexStage, fragmentStage)));
    return folder + "/" + name;
}

bool CGlProgramCache::load(CGlProgram& program, const std::string& vertexStage,
                           const std::string& fragmentStage) const {
    const std::string path = pathOf(vertexStage, fragmentStage);
    if (path.empty()) {
        return false;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(openRegularFile(path), std::fclose);
    SHeader header{};
    // A stale, foreign or cut-off file fails one of these checks and counts as absent.
    if (file == nullptr || std::fread(&header, sizeof header, 1, file.get()) != 1 ||
        std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.key != keyOf(vertexStage, fragmentStage) ||
        header.size == 0 || header.size > kMaxBinary) {
        return false;
    }
    std::vector<char> binary(header.size);
    // A file longer than header plus binary is refused as well as a shorter one.
    if (std::fread(binary.data(), 1, binary.size(), file.get()) != binary.size() ||
        std::fgetc(file.get()) != EOF) {
        return false;
    }
    return program.loadBinary(static_cast<GLenum>(header.format), binary);
}

void CGlProgramCache::store(const CGlProgram& program, const std::string& vertexStage,
                            const std::string& fragmentStage) const {
    const std::string path = pathOf(vertexStage, fragmentStage);
    GLenum format = 0;
    std::vector<char> binary;
    // A binary over the limit is not written, as load would refuse it; the limit also keeps its
    // size within the header's 32 bits.
    if (path.empty() || !program.getBinary(format, binary) || binary.size() > kMaxBinary) {
        return;
    }
    // Only the user reads what the folder holds: a binary handed to the driver must be the engine's own.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
    SHeader header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.key = keyOf(vertexStage, fragmentStage);
    header.format = format;
    header.size = static_cast<uint32_t>(binary.size());
    // Written aside and renamed, so that a run reading the folder meanwhile sees a whole file or none.
    const std::string temporary = path + "." + std::to_string(getpid()) + ".tmp";
    {
        // The process id keeps two runs storing one program from writing into the same temporary
        // file.
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(&header), sizeof header);
        file.write(binary.data(), static_cast<std::streamsize>(binary.size()));
        // flush fails when the file did not open or a write failed; the partial file is then
        // removed.
        if (!file.flush()) {
            file.close();
            std::filesystem::remove(temporary, error);
            return;
        }
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
    }
}

}  // namespace velmora
