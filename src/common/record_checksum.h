#pragma once
// The checksum that closes a restart file: CRC-32 (the polynomial of zlib
// and PNG) over every byte before it, so that a damaged or spliced file is
// refused instead of being resumed from.

#include <cstdint>
#include <string_view>

namespace quorb {

// CRC-32 of `bytes`, continued from `previous` (the CRC of what came
// before; 0 for a start).
std::uint32_t crc32(std::string_view bytes, std::uint32_t previous = 0);

// `bytes` with its CRC-32 appended (4 bytes, least significant first).
void appendChecksum(std::string& bytes);

// Whether the last 4 bytes of `bytes` are the CRC-32 of the rest; on
// success they are removed.
bool verifyAndStripChecksum(std::string& bytes);

}  // namespace quorb
