// Runs every seed file of a fuzz entry as an ordinary test: the folder FUZZ_SEEDS_DIR names
// (relative to the source tree), under the suite FUZZ_SEEDS_SUITE.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize);

TEST(FUZZ_SEEDS_SUITE, EverySeedRuns)
{
    std::filesystem::path dir = std::filesystem::path(VPN_SOURCE_DIR) / FUZZ_SEEDS_DIR;
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream f(entry.path(), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(0, LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
            << entry.path();
        ++n;
    }
    EXPECT_GT(n, 0) << "no seeds in " << dir;
}
