// Runs every seed file of the fuzz entry as an ordinary test.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize);

TEST(CFNetworkFuzzSeeds, EverySeedRuns)
{
    std::filesystem::path dir = std::filesystem::path(VPN_SOURCE_DIR) / "standin/cfnetwork/fuzz/seeds";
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
