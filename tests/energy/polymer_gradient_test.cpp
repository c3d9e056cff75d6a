// The gradient of a polymer on the cell: lengthening or turning the
// translation vector moves every image, and among the pairs whose energy
// changes are those of each atom with its own images.  Every variable,
// the cell length and direction included, must follow the slope of the
// heat of formation.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "energy/gradient_molecules.h"

namespace quorb {
namespace {

// One diatomic per cell, tilted by 10 degrees from the chain axis: the
// bond, the cell length and the cell's angle to the bond are optimised.
// "GEO-OK" lets these short cells run: the gradient must follow the
// model's heat whatever the cell.  The cells are long enough that the
// second atom's nearest image of the first is clearly the one in its own
// cell: where two images are equally near, the exchange term switches
// between them and the heat has a kink.
std::string tiltedChain(const std::string& keywords, const std::string& first, const std::string& second,
                        const std::string& bond, const std::string& cell) {
    return " " + keywords + " GEO-OK PRECISE SCFCRT=1.D-11\n chain of " + first + second + "\n\n" +  //
           " " + first + "    0.00  0    0.0  0    0.0  0    0  0  0\n" +                   //
           " " + second + "    " + bond + "  1    0.0  0    0.0  0    1  0  0\n" +           //
           " XX   1.00  0   90.0  0    0.0  0    1  2  0\n" +                                //
           " TV   " + cell + "  1   80.0  1    0.0  0    1  3  2\n\n";
}

struct PolymerCase {
    std::string name;
    std::string deck;
};

void PrintTo(const PolymerCase& c, std::ostream* out) { *out << c.name; }

class PolymerGradient : public ::testing::TestWithParam<PolymerCase> {};

// The polymer keeps its two-electron integrals in single precision, so the
// heat carries rounding noise of about 1e-5 kcal/mol that changes from one
// geometry to the next.  A difference step of 3e-3 keeps that noise near
// 3e-3 kcal/mol/A and the truncation error (h^2/6 times a third derivative
// of some 1e3) near 1e-3; 0.03 leaves room for both.  The fault this
// guards against (the pairs of an atom with its own images left out)
// misses about half of the H2 chain's cell-length slope.
TEST_P(PolymerGradient, EveryVariableFollowsTheHeat) {
    Job job;
    testing::buildJob(job, GetParam().deck, testing::JobStage::moleculeSetUp);
    ASSERT_EQ(job.state.translations.count, 1);
    const std::vector<double> x = testing::variableValues(job);
    ASSERT_EQ(x.size(), 3u);  // bond, cell length, cell angle
    ASSERT_EQ(job.state.variables.entries[1].atom, 4);
    ASSERT_EQ(job.state.variables.entries[1].slot, 1);
    const std::vector<double> g = testing::gradientAt(job, x);
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(g[i], testing::heatSlope(job, x, i, 3.0e-3), 0.03) << "variable " << i + 1;
    EXPECT_GT(std::abs(g[1]), 1.0);  // the cell is really strained
}

INSTANTIATE_TEST_SUITE_P(
    Chains, PolymerGradient,
    ::testing::Values(PolymerCase{"HydrogenPm3", tiltedChain("PM3", "H ", "H ", "0.76", "2.30")},
                      PolymerCase{"LithiumHydrideMndo", tiltedChain("MNDO", "Li", "H ", "1.62", "3.60")},
                      PolymerCase{"HydrogenMindo", tiltedChain("MINDO", "H ", "H ", "0.76", "2.30")}),
    [](const ::testing::TestParamInfo<PolymerCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quorb
