#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORB_TEST_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

bool startsOnCacheLine(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 64 == 0; }

// Matrices of every size from 1 KiB up start on a cache line, however the
// blocks before them were taken and freed; they are released as before.
TEST(CacheLineAllocation, ArraysOfAKibibyteAndMoreStartOnACacheLine) {
#if defined(__SANITIZE_ADDRESS__) || defined(QUORB_TEST_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer's own allocator is in use";
#endif
    std::vector<std::vector<double>> kept;
    for (std::size_t count : {128u, 129u, 212u * 212u, 1000u, 44'944u, 3u << 20}) {
        std::vector<char> spacer(24);  // an odd-sized block before each
        kept.emplace_back(count, 1.0);
        EXPECT_TRUE(startsOnCacheLine(kept.back().data())) << count << " numbers";
        std::unique_ptr<double[]> array(new double[count]);
        EXPECT_TRUE(startsOnCacheLine(array.get())) << count << " numbers by new[]";
        if (kept.size() % 2 == 0) kept.erase(kept.begin());
    }
}

}  // namespace
