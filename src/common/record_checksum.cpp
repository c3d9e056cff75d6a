/*
 * Computes CRC-32 a byte at a time from a lookup table built at compile time. Appending and
 * verifying both go through crc32 and share one byte order, so the two must change together.
 */
#include "common/record_checksum.h"

#include <array>
#include <string>

namespace quorb {

namespace {

constexpr std::uint32_t reflectedPolynomial = 0xEDB88320u;
constexpr std::size_t checksumBytes = 4;

constexpr std::array<std::uint32_t, 256> crcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? reflectedPolynomial ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> table = crcTable();

}  // namespace

std::uint32_t crc32(std::string_view bytes, std::uint32_t previous) {
    // Inverting undoes the final inversion of the previous call, so a buffer summed in pieces
    // gives the same value as in one.
    std::uint32_t c = ~previous;
    for (const char ch : bytes) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFFu] ^ (c >> 8);
    return ~c;
}

void appendChecksum(std::string& bytes) {
    const std::uint32_t sum = crc32(bytes);
    for (std::size_t k = 0; k < checksumBytes; ++k) bytes.push_back(static_cast<char>((sum >> (8 * k)) & 0xFFu));
}

bool verifyAndStripChecksum(std::string& bytes) {
    // Refused here, since the subtraction below would wrap for a shorter buffer.
    if (bytes.size() < checksumBytes) return false;
    const std::size_t body = bytes.size() - checksumBytes;
    std::uint32_t stored = 0;
    for (std::size_t k = 0; k < checksumBytes; ++k)
        stored |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[body + k])) << (8 * k);
    // On a mismatch the buffer is left as it was, sum included.
    if (crc32(std::string_view(bytes).substr(0, body)) != stored) return false;
    bytes.resize(body);
    return true;
}

}  // namespace quorb
