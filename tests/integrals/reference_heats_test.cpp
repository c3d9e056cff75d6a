// The integrals against the reference heats of formation: a plain
// closed-shell SCF over our core Hamiltonian and two-electron store must
// reproduce the independent program's heats at its own geometries.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "integrals/gaussian_overlap.h"
#include "integrals_fixture.h"
#include "support/reference_data.h"

namespace quorb {
namespace {

using namespace integrals_testing;

// The closed-shell rows (the UHF radical needs the unrestricted SCF).
std::vector<testing::SinglePointRow> closedShellRows() {
    std::vector<testing::SinglePointRow> rows;
    for (const auto& row : testing::singlePointRows())
        if (row.keywords.find("UHF") == std::string::npos) rows.push_back(row);
    return rows;
}

// With the peer's six-Gaussian overlaps ("ANALYT"); the exact Slater
// overlaps of the default move tight F-F pairs by about 0.04 kcal/mol each.
TEST(IntegralsReference, ClosedShellHeatsMatchTheIndependentProgram) {
    const auto rows = closedShellRows();
    ASSERT_GT(rows.size(), 60u);
    for (const testing::SinglePointRow& row : rows) {
        Job job;
        const int charge = row.keywords.find("CHARGE=1") != std::string::npos ? 1 : 0;
        prepareJob(job, row.keywords + " ANALYT", readXyz(referencePath(row.geometry)), charge);
        setupGaussians(job.setup, job.io.report());
        const double heat = closedShellHeat(job);
        EXPECT_NEAR(heat, row.heat, 0.1) << row.name << " " << row.method;
    }
}

}  // namespace
}  // namespace quorb
