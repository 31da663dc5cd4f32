#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace velmora::testing {

// A fresh, empty folder for the running test, named after it and unique to this run: other checkouts may
// run the same tests at the same time. The caller removes it.
inline std::filesystem::path makeTestFolder(const std::string& prefix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "_" + info->name() : "none";
    for (char& c : name) {
        if (c == '/') {
            c = '_';  // parameterised tests
        }
    }
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) /
                                         (prefix + "_" + std::to_string(std::random_device()()) + "_" + name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Writes a file below folder, with the folders on its way.
inline void writeFileBelow(const std::filesystem::path& folder, const std::filesystem::path& relative,
                           const std::string& content) {
    const std::filesystem::path full = folder / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
}

inline std::string readFileBelow(const std::filesystem::path& folder, const std::filesystem::path& relative) {
    std::ifstream in(folder / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace velmora::testing
