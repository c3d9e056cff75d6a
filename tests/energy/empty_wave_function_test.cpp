// A system without electrons has no SCF; the whole job still runs to its
// report, and the heat is the atomisation term alone.

#include <gtest/gtest.h>

#include <string>

#include "common/job.h"
#include "common/physical_constants.h"
#include "support/deck_job.h"

namespace quorb {
namespace {

TEST(EmptyWaveFunction, BareProtonRunsToTheReport) {
    Job job;
    ASSERT_NO_THROW(
        testing::buildJob(job, " 1SCF CHARGE=1\n proton\n\n H 0.0 0 0.0 0 0.0 0\n\n", testing::JobStage::finished));
    const std::string report = job.io.capturedReport.str();
    EXPECT_NE(report.find("EIGENVALUES"), std::string::npos);
    EXPECT_NE(report.find(" == QUORB DONE =="), std::string::npos);
    // No electrons and one atom: no electronic and no core-core energy.
    const double expected = job.setup.parameters.atomHeat[1] - kcalPerEv * job.setup.parameters.EISOL[1];
    EXPECT_NEAR(job.state.heatOfFormation, expected, 1.0e-9);
}

}  // namespace
}  // namespace quorb
