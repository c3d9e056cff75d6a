#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "common/job_stop.h"
#include "gradient_molecules.h"

namespace quorb {
namespace {

// Distorted geometries, so that every variable has a sizeable derivative.
const char* const water = " water\n\n O\n H 0.99 1 0 0 0 0 1 0 0\n H 0.93 1 98.0 1 0 0 1 2 0\n";
// Both O-H bonds follow the first one (symmetry function 1).
const char* const symmetricWater = " water, C2v\n\n O\n H 0.99 1 0 0 0 0 1 0 0\n H 0.99 0 98.0 1 0 0 1 2 0\n\n 2 1 3\n\n";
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

// The slope of the heat along variable i that a gradient from full SCF
// energies one step h below the point gives: the central slope less the
// curvature term h/2 E''.
struct OneSidedSlope {
    double slope;
    double curvatureTerm;
};

OneSidedSlope oneSidedSlope(Job& job, const std::vector<double>& x, std::size_t i, double h) {
    std::vector<double> y = x;
    const double e0 = testing::heatAt(job, y);
    y[i] = x[i] + h;
    const double ePlus = testing::heatAt(job, y);
    y[i] = x[i] - h;
    const double eMinus = testing::heatAt(job, y);
    const double curvatureTerm = 0.5 * (ePlus - 2.0 * e0 + eMinus) / (h * h) * h;
    return {testing::heatSlope(job, x, i) - curvatureTerm, curvatureTerm};
}

struct GradientCase {
    std::string name;
    std::string deck;
    double tolerance;  // kcal/mol per A or radian
};

// Every component of the gradient against the central difference (step
// 1e-4) of the heat of formation over the same variables.  With central
// differences of the pair energies ("PRECISE") and a tight SCF only the
// difference errors of the heat remain: 1e-3.  The default pair difference
// shares one displaced point per pair, which leaves an error of about
// 5e-5 A times the pair-energy curvature (~1e3 kcal/mol/A^2): 0.1.
class GradientMatchesHeatSlope : public ::testing::TestWithParam<GradientCase> {};

TEST_P(GradientMatchesHeatSlope, EveryVariable) {
    Job job;
    testing::buildJob(job, GetParam().deck, testing::JobStage::moleculeSetUp);
    const std::vector<double> x = testing::variableValues(job);
    ASSERT_FALSE(x.empty());
    const std::vector<double> g = testing::gradientAt(job, x);
    double norm = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(g[i], testing::heatSlope(job, x, i), GetParam().tolerance) << "variable " << i + 1;
        norm += g[i] * g[i];
    }
    EXPECT_GT(std::sqrt(norm), 1.0);  // the geometry is really away from a minimum
    // Closed shells and UHF need no full-SCF corrections.
    EXPECT_TRUE(std::all_of(job.state.gradientErrors.begin(), job.state.gradientErrors.end(), [](double e) { return e == 0.0; }));
}

const std::string tight = "PRECISE SCFCRT=1.D-11 ";
const std::string tightDefault = "SCFCRT=1.D-11 ";

INSTANTIATE_TEST_SUITE_P(
    Molecules, GradientMatchesHeatSlope,
    ::testing::Values(GradientCase{"WaterMndo", deckOf(tight + "MNDO", water), 1.0e-3},
                      GradientCase{"WaterAm1", deckOf(tight + "AM1", water), 1.0e-3},
                      GradientCase{"WaterPm3", deckOf(tight + "PM3", water), 1.0e-3},
                      GradientCase{"WaterMindo3", deckOf(tight + "MINDO/3", water), 1.0e-3},
                      GradientCase{"WaterGaussianOverlapsAm1", deckOf(tight + "AM1 ANALYT", water), 1.0e-3},
                      GradientCase{"FormaldehydeAnalytMndo", deckOf(tight + "MNDO ANALYT", formaldehyde), 1.0e-3},
                      GradientCase{"FormaldehydeAnalytMindo3", deckOf(tight + "MINDO/3 ANALYT", formaldehyde), 1.0e-3},
                      GradientCase{"MethylUhfAnalytPm3", deckOf(tight + "PM3 UHF ANALYT", methyl), 1.0e-3},
                      GradientCase{"SymmetricWaterAm1", deckOf(tight + "AM1 SYM", symmetricWater), 1.0e-3},
                      GradientCase{"AmmoniaAm1", deckOf(tight + "AM1", ammonia), 1.0e-3},
                      GradientCase{"AmmoniaPm3", deckOf(tight + "PM3", ammonia), 1.0e-3},
                      GradientCase{"FormaldehydeMndo", deckOf(tight + "MNDO", formaldehyde), 1.0e-3},
                      GradientCase{"FormaldehydePm3", deckOf(tight + "PM3", formaldehyde), 1.0e-3},
                      GradientCase{"MethylUhfAm1", deckOf(tight + "AM1 UHF", methyl), 1.0e-3},
                      GradientCase{"MethylUhfMndo", deckOf(tight + "MNDO UHF", methyl), 1.0e-3},
                      GradientCase{"MethaneCartesianPm3", deckOf(tight + "PM3 XYZ", methaneXyz), 1.0e-3},
                      GradientCase{"CarbonMonoxideAm1", deckOf(tight + "AM1", carbonMonoxide), 1.0e-3},
                      GradientCase{"FormamidePeptideAm1", deckOf(tight + "AM1 MMOK", formamide), 1.0e-3},
                      GradientCase{"DefaultDifferencesWaterAm1", deckOf(tightDefault + "AM1", water), 0.1},
                      GradientCase{"DefaultDifferencesMethaneCartesian", deckOf(tightDefault + "PM3 XYZ", methaneXyz),
                                   0.1},
                      GradientCase{"DefaultDifferencesFormamide", deckOf(tightDefault + "AM1 MMOK", formamide), 0.1},
                      GradientCase{"DefaultDifferencesMethylUhf", deckOf(tightDefault + "MNDO UHF", methyl), 0.1}),
    [](const ::testing::TestParamInfo<GradientCase>& info) { return info.param.name; });

// A polymer (two H2 molecules per cell): the pairs with B's images add up
// and exchange comes from the nearest image only, as in the polymer Fock
// matrix.  The SCF of a polymer keeps its integrals in single precision,
// so the heat is noisy at the 1e-5 kcal/mol level: a step of 3e-3 keeps
// that noise near 0.01 and the truncation error below 1e-3.
// With "ANALYT" the analytic pair derivatives take the same images.
TEST(GradientOfAPolymer, MatchesHeatSlope) {
    for (const std::string analytic : {"", "ANALYT "}) {
        SCOPED_TRACE(analytic);
        Job job;
        testing::buildJob(job,
                          " AM1 XYZ PRECISE SCFCRT=1.D-11 " + analytic +
                              "\n chain\n\n H 0.0 0 0.0 0 0.0 0\n H 0.92 1 0.05 1 0.02 1\n"
                              " H 0.2 1 1.5 1 0.1 1\n H 0.8 1 1.7 1 -0.2 1\n Tv 8.5 0 0.3 0 0.0 0\n",
                          testing::JobStage::moleculeSetUp);
        ASSERT_EQ(job.state.translations.count, 1);
        const std::vector<double> x = testing::variableValues(job);
        ASSERT_GE(x.size(), 6u);
        const std::vector<double> g = testing::gradientAt(job, x);
        for (std::size_t i = 0; i < x.size(); ++i)
            EXPECT_NEAR(g[i], testing::heatSlope(job, x, i, 3.0e-3), 0.03) << "variable " << i + 1;
    }
}

// Open-shell RHF (half-electron) is not stationary in the density of the
// Cartesian derivatives: on the first call (incoming gradient 0) the error
// terms come from full SCF energies one step of 1e-3 below each variable,
// so the gradient is the one-sided slope E' - E'' h / 2 of the heat.
TEST(GradientOfOpenShellRhf, FollowsFullScfEnergiesOnTheFirstCall) {
    Job job;
    testing::buildJob(job, deckOf("AM1 SCFCRT=1.D-11", methyl), testing::JobStage::moleculeSetUp);
    const std::vector<double> x = testing::variableValues(job);
    std::vector<double> g;
    try {
        g = testing::gradientAt(job, x);
    } catch (const JobStop& stop) {
        if (stop.exitStatus == ExitStatus::notAvailable) GTEST_SKIP() << stop.message;
        throw;
    }
    EXPECT_EQ(job.state.searchCosine, 1.0);
    const double h = 1.0e-3;
    double largestCorrection = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const OneSidedSlope expected = oneSidedSlope(job, x, i, h);
        EXPECT_NEAR(g[i], expected.slope, 1.0e-2) << "variable " << i + 1;
        largestCorrection = std::max(largestCorrection, std::abs(job.state.gradientErrors[i]));
    }
    EXPECT_GT(largestCorrection, 0.0);
}

// The full-SCF corrections themselves, on a closed shell treated as slow
// (the settings live in the Job): the first gradient is the one-sided
// slope of the heat with step 1e-3; a large incoming gradient keeps the
// error terms, so the gradient at the same geometry is unchanged.
TEST(GradientDriver, FullScfCorrectionsAreRefreshedOnlyForSmallGradients) {
    Job job;
    testing::buildJob(job, deckOf("AM1 SCFCRT=1.D-11", water), testing::JobStage::moleculeSetUp);
    const std::vector<double> x = testing::variableValues(job);
    job.setup.gradient.slowSystem = true;
    job.setup.gradient.stepBySlot.fill(1.0e-3);
    const std::vector<double> g = testing::gradientAt(job, x);
    EXPECT_EQ(job.state.searchCosine, 1.0);
    const double h = 1.0e-3;
    const std::vector<double> errors = job.state.gradientErrors;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const OneSidedSlope expected = oneSidedSlope(job, x, i, h);
        EXPECT_NEAR(g[i], expected.slope, 1.0e-2) << "variable " << i + 1;
        EXPECT_GT(std::abs(expected.curvatureTerm), 0.05);  // the step matters, so this is not the fast gradient
    }

    testing::heatAt(job, x);
    std::vector<double> incoming = g;
    for (double& v : incoming) v *= 100.0;
    DERIV(job.setup, job.state, job.io, job.state.geometry, incoming);
    EXPECT_EQ(job.state.gradientErrors, errors);
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(incoming[i], g[i], 1.0e-4);  // a fresh SCF at x
}

TEST(GradientDriver, LeavesGeometryAndCoordinatesAsOnEntry) {
    Job job;
    testing::buildJob(job, deckOf("AM1 SYM", symmetricWater), testing::JobStage::moleculeSetUp);
    const std::vector<double> x = testing::variableValues(job);
    COMPFG(job.setup, job.state, job.io, x, true, false);
    const GeometryTable entry = job.state.geometry;
    const std::vector<Cartesian> coordinates = job.state.coordinates;
    std::vector<double> g(x.size(), 0.0);
    DERIV(job.setup, job.state, job.io, job.state.geometry, g);
    for (int a = 1; a <= entry.atomCount(); ++a)
        EXPECT_EQ(job.state.geometry.atom(a).coordinates, entry.atom(a).coordinates) << "atom " << a;
    EXPECT_EQ(job.state.coordinates, coordinates);
}

TEST(GradientDriver, ZeroVariablesReturnAtOnce) {
    Job job;
    testing::buildJob(job, deckOf("AM1 DERIV TIMES", water), testing::JobStage::moleculeSetUp);
    COMPFG(job.setup, job.state, job.io, testing::variableValues(job), true, false);
    job.state.variables.count = 0;
    const std::size_t reportLength = job.io.capturedReport.str().size();
    std::vector<double> g{7.0, 8.0};
    DERIV(job.setup, job.state, job.io, job.state.geometry, g);
    EXPECT_EQ(g, (std::vector<double>{7.0, 8.0}));
    EXPECT_EQ(job.io.capturedReport.str().size(), reportLength);
}

// The cosine between the incoming gradient and the new one: +1 for the
// same direction, -1 for the opposite one, 1 when there is no previous
// gradient to compare with.
TEST(GradientDriver, SearchCosineComparesWithTheIncomingGradient) {
    Job job;
    testing::buildJob(job, deckOf("AM1", water), testing::JobStage::moleculeSetUp);
    const std::vector<double> x = testing::variableValues(job);
    const std::vector<double> g = testing::gradientAt(job, x);
    EXPECT_EQ(job.state.searchCosine, 1.0);

    struct Case {
        double scale;
        double cosine;
    };
    for (const Case c : {Case{2.0, 1.0}, Case{-0.5, -1.0}}) {
        std::vector<double> incoming = g;
        for (double& v : incoming) v *= c.scale;
        DERIV(job.setup, job.state, job.io, job.state.geometry, incoming);
        EXPECT_NEAR(job.state.searchCosine, c.cosine, 1.0e-12) << "scale " << c.scale;
        for (std::size_t i = 0; i < g.size(); ++i) EXPECT_NEAR(incoming[i], g[i], 1.0e-9);
    }
    // Orthogonal gradients.
    EXPECT_NEAR(searchCosine(0.0, 2.0, 3.0), 0.0, 1.0e-15);
    EXPECT_EQ(searchCosine(0.0, 0.0, 3.0), 1.0);
    EXPECT_EQ(searchCosine(0.0, 2.0, 0.0), 1.0);
}

TEST(GradientDriver, DebugAndTimePrints) {
    Job job;
    testing::buildJob(job, deckOf("AM1 DERIV TIMES", water), testing::JobStage::moleculeSetUp);
    const std::vector<double> x = testing::variableValues(job);
    const std::size_t start = job.io.capturedReport.str().size();
    const std::vector<double> g = testing::gradientAt(job, x);
    const std::string printed = job.io.capturedReport.str().substr(start);
    for (const char* line : {" GEO AT START OF DERIV\n", "\n GRADIENTS\n", "\n ERROR FUNCTION\n",
                             "\n COSINE OF SEARCH DIRECTION =", "\n TIME FOR DERIVATIVES"})
        EXPECT_NE(printed.find(line), std::string::npos) << line;
    // One (F19.5,2F12.5) line per geometry row, then the three gradients in (10F8.3).
    const std::size_t at = printed.find(" GEO AT START OF DERIV\n") + 23;
    EXPECT_EQ(printed.substr(at, 43), "            0.00000     0.00000     0.00000");
    const std::size_t gradients = printed.find("\n GRADIENTS\n") + 12;
    char expected[32];
    std::snprintf(expected, sizeof expected, "%8.3f%8.3f%8.3f\n", g[0], g[1], g[2]);
    EXPECT_EQ(printed.substr(gradients, 25), expected);
}

}  // namespace
}  // namespace quorb
