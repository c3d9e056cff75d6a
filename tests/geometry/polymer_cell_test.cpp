// A polymer run in Cartesian coordinates ("XYZ") keeps its cell in the
// translation-vector row, as components.  The cell must follow that row:
// the chain with its cell row lengthened has the heat of the same chain
// typed in internal coordinates with the longer cell.

#include <gtest/gtest.h>

#include <string>

#include "energy/gradient_molecules.h"

namespace quorb {
namespace {

// A chain of H2 molecules along x, one per cell of the given length.
std::string hydrogenChain(const std::string& keywords, const std::string& cellLength) {
    return " " + keywords +
           "\n hydrogen chain\n\n"
           " H    0.00  0    0.0  0    0.0  0    0  0  0\n"
           " H    0.74  1    0.0  0    0.0  0    1  0  0\n"
           " XX   1.00  0   90.0  0    0.0  0    1  2  0\n"
           " TV   " + cellLength + "  1   90.0  0    0.0  0    1  3  2\n\n";
}

TEST(PolymerCell, CartesianCellRowMovesTheImages) {
    Job internalJob;
    testing::buildJob(internalJob, hydrogenChain("PM3", "7.30"), testing::JobStage::moleculeSetUp);
    const double internalHeat = testing::heatAt(internalJob, testing::variableValues(internalJob));

    Job job;
    testing::buildJob(job, hydrogenChain("PM3 XYZ", "7.00"), testing::JobStage::moleculeSetUp);
    ASSERT_TRUE(job.state.geometry.cartesian);
    ASSERT_EQ(job.state.geometry.atomCount(), 3);  // H, H, Tv: the dummy is gone
    // The row's x component is the cell length; lengthen it to 7.30 A.
    std::vector<double> x = testing::variableValues(job);
    ASSERT_EQ(job.state.variables.entries.back().atom, 3);
    ASSERT_EQ(job.state.variables.entries.back().slot, 1);
    x.back() = 7.30;
    const double cartesianHeat = testing::heatAt(job, x);
    ASSERT_EQ(job.state.translations.count, 1);
    EXPECT_NEAR(job.state.translations.vectors[0][0], 7.30, 1e-12);
    // One system, two descriptions: the same heat.
    EXPECT_NEAR(cartesianHeat, internalHeat, 1e-6);
}

}  // namespace
}  // namespace quorb
