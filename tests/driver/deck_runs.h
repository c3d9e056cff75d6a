#pragma once
// Decks for the driver tests, and whole runs of them in process.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/job.h"
#include "support/deck_job.h"
#include "support/scratch_job.h"

namespace quorb::testing_support {

using testing::buildJobCatchingStops;
using testing::DeckRun;
using testing::JobStage;

// A fresh job on the deck, run to its end.
inline DeckRun runDeck(std::string_view deckText) {
    Job job;
    return buildJobCatchingStops(job, deckText, JobStage::finished);
}

// Water, internal coordinates, bond lengths and the angle marked.
inline constexpr std::string_view waterGeometry =
    " O   0.00  0    0.0  0    0.0  0    0  0  0\n"
    " H   0.96  1    0.0  0    0.0  0    1  0  0\n"
    " H   0.96  1  104.5  1    0.0  0    1  2  0\n";

// Methane, internal coordinates, all nine coordinates marked.
inline constexpr std::string_view methaneInternal =
    " C   0.00  0    0.0   0    0.0  0    0  0  0\n"
    " H   1.09  1    0.0   0    0.0  0    1  0  0\n"
    " H   1.09  1  109.471 1    0.0  0    1  2  0\n"
    " H   1.09  1  109.471 1  120.0  1    1  2  3\n"
    " H   1.09  1  109.471 1  240.0  1    1  2  3\n";

// Methane, Cartesian coordinates (NA of atom 4 is 0), every flag set.
inline constexpr std::string_view methaneCartesian =
    " C   0.0000  1   0.0000  1   0.0000  1\n"
    " H   1.0900  1   0.0000  1   0.0000  1\n"
    " H  -0.3633  1   1.0277  1   0.0000  1\n"
    " H  -0.3633  1  -0.5138  1   0.8900  1\n"
    " H  -0.3633  1  -0.5138  1  -0.8900  1\n";

inline std::string deck(std::string_view keywords, std::string_view geometry, std::string_view trailer = "") {
    return std::string(keywords) + "\n title line one\n title line two\n" + std::string(geometry) + std::string(trailer);
}

}  // namespace quorb::testing_support
