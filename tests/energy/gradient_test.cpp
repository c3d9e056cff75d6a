#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gradient_molecules.h"

namespace quorb {
namespace {

// Distorted geometries, so that every variable has a sizeable derivative.
struct GradientCase {
    const char* name;
    const char* deck;  // keywords are prefixed
};

const char* const water = " water\n\n O\n H 0.99 1 0 0 0 0 1 0 0\n H 0.93 1 98.0 1 0 0 1 2 0\n";
const char* const ammonia =
    " ammonia\n\n N\n H 1.05 1 0 0 0 0 1 0 0\n H 0.98 1 104.0 1 0 0 1 2 0\n H 1.01 1 110.0 1 -118.0 1 1 2 3\n";
const char* const formaldehyde =
    " formaldehyde\n\n C\n O 1.25 1 0 0 0 0 1 0 0\n H 1.08 1 118.0 1 0 0 1 2 0\n H 1.13 1 125.0 1 170.0 1 1 2 3\n";
const char* const methyl =
    " methyl radical\n\n C\n H 1.12 1 0 0 0 0 1 0 0\n H 1.06 1 117.0 1 0 0 1 2 0\n H 1.09 1 115.0 1 150.0 1 1 2 3\n";
const char* const methaneXyz =
    " methane, Cartesian\n\n C 0.02 1 -0.01 1 0.03 1\n H 1.12 1 0.05 1 -0.02 1\n H -0.35 1 1.00 1 0.04 1\n"
    " H -0.40 1 -0.52 1 0.88 1\n H -0.33 1 -0.47 1 -0.95 1\n";
const char* const carbonMonoxide = " carbon monoxide\n\n C\n O 1.19 1 0 0 0 0 1 0 0\n";
// An amide with the NH2 group twisted out of plane: the peptide-twist
// correction contributes to the dihedral derivatives.
const char* const formamide =
    " formamide\n\n C\n O 1.24 1 0 0 0 0 1 0 0\n N 1.38 1 123.0 1 0 0 1 2 0\n H 1.11 1 121.0 1 180.0 1 1 2 3\n"
    " H 1.00 1 119.0 1 25.0 1 3 1 2\n H 1.01 1 121.0 1 210.0 1 3 1 2\n";

std::string deckOf(const std::string& keywords, const char* body) { return " " + keywords + "\n" + body; }

// Central differences of the pair energies and a tight SCF leave only the
// finite-difference errors of the heat (step 1e-4): the gradient must then
// match the slope of the heat of formation.
class GradientMatchesHeatSlope : public ::testing::TestWithParam<GradientCase> {};

TEST_P(GradientMatchesHeatSlope, EveryVariable) {
    Job job;
    testing::setUpDeck(job, GetParam().deck);
    const std::vector<double> x = testing::variableValues(job);
    ASSERT_FALSE(x.empty());
    const std::vector<double> g = testing::gradientAt(job, x);
    double norm = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(g[i], testing::heatSlope(job, x, i), 1.0e-3) << "variable " << i + 1;
        norm += g[i] * g[i];
    }
    EXPECT_GT(std::sqrt(norm), 1.0);  // the geometry is really away from a minimum
}

const std::string tight = "PRECISE SCFCRT=1.D-11 ";
const std::string waterMndo = deckOf(tight + "MNDO", water), waterAm1 = deckOf(tight + "AM1", water),
                  waterPm3 = deckOf(tight + "PM3", water), ammoniaAm1 = deckOf(tight + "AM1", ammonia),
                  ammoniaPm3 = deckOf(tight + "PM3", ammonia), formaldehydeMndo = deckOf(tight + "MNDO", formaldehyde),
                  formaldehydePm3 = deckOf(tight + "PM3", formaldehyde),
                  methylUhf = deckOf(tight + "AM1 UHF", methyl), methylUhfMndo = deckOf(tight + "MNDO UHF", methyl),
                  methaneCartesian = deckOf(tight + "PM3 XYZ", methaneXyz),
                  carbonMonoxideAm1 = deckOf(tight + "AM1", carbonMonoxide),
                  formamideMm = deckOf(tight + "AM1 MMOK", formamide), waterMindo = deckOf(tight + "MINDO/3", water);

INSTANTIATE_TEST_SUITE_P(
    Molecules, GradientMatchesHeatSlope,
    ::testing::Values(GradientCase{"WaterMndo", waterMndo.c_str()}, GradientCase{"WaterAm1", waterAm1.c_str()},
                      GradientCase{"WaterPm3", waterPm3.c_str()}, GradientCase{"AmmoniaAm1", ammoniaAm1.c_str()},
                      GradientCase{"AmmoniaPm3", ammoniaPm3.c_str()},
                      GradientCase{"FormaldehydeMndo", formaldehydeMndo.c_str()},
                      GradientCase{"FormaldehydePm3", formaldehydePm3.c_str()},
                      GradientCase{"MethylUhfAm1", methylUhf.c_str()},
                      GradientCase{"MethylUhfMndo", methylUhfMndo.c_str()},
                      GradientCase{"MethaneCartesianPm3", methaneCartesian.c_str()},
                      GradientCase{"CarbonMonoxideAm1", carbonMonoxideAm1.c_str()},
                      GradientCase{"FormamidePeptideAm1", formamideMm.c_str()},
                      GradientCase{"WaterMindo3", waterMindo.c_str()}),
    [](const ::testing::TestParamInfo<GradientCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorb
