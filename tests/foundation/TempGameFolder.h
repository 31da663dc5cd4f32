#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "foundation/CPackFile.h"
#include "foundation/CVelmoraPackFile.h"
#include "foundation/FilePaths.h"
#include "foundation/TextEncoding.h"

namespace velmora {

// A fixture with a fresh game folder (the base of relative file names) and a save folder inside it;
// the process-wide file tables are reset around each test.
class TempGameFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        // Unique to this run: other checkouts may run the same tests at the same time.
        folder = std::filesystem::path(::testing::TempDir()) /
                 ("velmora_files_" + std::to_string(std::random_device()()) + "_" + name);
        std::filesystem::remove_all(folder);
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
        std::filesystem::path full = folder / relative;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary) << content;
    }

    std::string readFile(const std::filesystem::path& relative) {
        std::ifstream in(folder / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path folder;
};

}  // namespace velmora
