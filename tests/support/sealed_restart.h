#pragma once
// Restart files damaged on purpose behind a valid checksum, as if the
// program had written them so: the checks behind the checksum (header,
// records, values) are then the ones a test reaches.

#include <string>

#include "common/record_checksum.h"

namespace quorb::testing {

// The bytes of a restart file without its closing checksum.
inline std::string withoutChecksum(std::string file) {
    file.resize(file.size() >= 4 ? file.size() - 4 : 0);
    return file;
}

// `records` closed by their checksum.
inline std::string sealed(std::string records) {
    appendChecksum(records);
    return records;
}

}  // namespace quorb::testing
