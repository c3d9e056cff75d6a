#include "common/record_checksum.h"

#include <gtest/gtest.h>

#include <string>

namespace quorb {
namespace {

// The published check value of CRC-32 (zlib, PNG): "123456789" gives
// CBF43926; a CRC continued over pieces equals the CRC of the whole.
TEST(RecordChecksum, Crc32CheckValueAndContinuation) {
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32(""), 0u);
    EXPECT_EQ(crc32("6789", crc32("12345")), 0xCBF43926u);
}

// Every single changed bit, and a cut, is caught; the intact text comes
// back without its checksum.
TEST(RecordChecksum, SealedBytesDetectEveryFlippedBit) {
    std::string sealed = "QUORBRST restart records";
    sealed += std::string("\0\1\2\3", 4);
    const std::string original = sealed;
    appendChecksum(sealed);
    ASSERT_EQ(sealed.size(), original.size() + 4);
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string damaged = sealed;
            damaged[i] = static_cast<char>(damaged[i] ^ (1 << bit));
            EXPECT_FALSE(verifyAndStripChecksum(damaged)) << i << " " << bit;
        }
    }
    std::string cut = sealed.substr(0, sealed.size() - 1);
    EXPECT_FALSE(verifyAndStripChecksum(cut));
    std::string tiny = "abc";
    EXPECT_FALSE(verifyAndStripChecksum(tiny));
    EXPECT_TRUE(verifyAndStripChecksum(sealed));
    EXPECT_EQ(sealed, original);
}

}  // namespace
}  // namespace quorb
