#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/CPackFile.h"
#include "foundation/CVelmoraPackFile.h"
#include "foundation/FilePaths.h"
#include "foundation/TextEncoding.h"
#include "tests/support/TestFolder.h"

namespace velmora {

// piece times over: the many spellings of one name ("./" a thousand times) that tests give.
inline std::string repeated(const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// A fixture with a fresh game folder (the base of relative file names) and a save folder inside it;
// the process-wide file tables are reset around each test.
class TempGameFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = testing::makeTestFolder("velmora_files");
        std::filesystem::create_directories(folder / "save");
        CFileBases::setGameFolder(folder.string());
        CFileBases::setSaveFolder((folder / "save").string());
        g_textEncoding = kEncodingUtf8;
    }

    void TearDown() override {
        std::filesystem::remove_all(folder);
        CFileBases::reset();
        CPackFile::resetArchives();
        CVelmoraPackFile::resetMagicPaths();
        clearDirectoryListingCache();
        g_textEncoding = kEncodingShiftJis;
    }

    void writeFile(const std::filesystem::path& relative, const std::string& content) {
        testing::writeFileBelow(folder, relative, content);
    }
    std::string readFile(const std::filesystem::path& relative) { return testing::readFileBelow(folder, relative); }

    std::filesystem::path folder;
};

}  // namespace velmora
