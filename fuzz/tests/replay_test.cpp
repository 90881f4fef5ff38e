// Replays every corpus file through its target's entry function: the seeds,
// and every input that once broke a reader. Under ASan and UBSan (scripts/test)
// this proves each one is refused cleanly or read whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> targetNames() {
    std::vector<std::string> names;
    for (size_t i = 0; i < vxfuzz::kTargetCount; ++i) names.push_back(vxfuzz::kTargets[i].name);
    return names;
}

std::vector<uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Replay : public testing::TestWithParam<std::string> {};

TEST_P(Replay, EveryCorpusFileRunsThroughItsTarget) {
    const std::string name = GetParam();
    vxfuzz::TEntry entry = nullptr;
    for (size_t i = 0; i < vxfuzz::kTargetCount; ++i)
        if (name == vxfuzz::kTargets[i].name) entry = vxfuzz::kTargets[i].entry;
    ASSERT_NE(entry, nullptr);
    const fs::path folder = fs::path(vxfuzz::corpusDir()) / name;
    ASSERT_TRUE(fs::is_directory(folder)) << folder << ": every target has a seed corpus";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << folder;
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.string());
        const std::vector<uint8_t> bytes = readBytes(f);
        // a copy of exactly the file's size, so that a read past its end is
        // caught by the address sanitizer
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        try {
            EXPECT_EQ(entry(exact.get(), bytes.size()), 0);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "escaped: " << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, testing::ValuesIn(targetNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(Corpus, EveryFolderBelongsToATarget) {
    const std::vector<std::string> names = targetNames();
    const std::set<std::string> known(names.begin(), names.end());
    for (const auto& e : fs::directory_iterator(vxfuzz::corpusDir())) {
        if (e.is_directory()) {
            EXPECT_TRUE(known.count(e.path().filename().string())) << e.path();
        }
    }
}

}  // namespace
