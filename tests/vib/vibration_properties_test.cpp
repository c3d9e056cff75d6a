// Properties of the vibrational analysis that follow from physics: rigid
// motions and renumbering, isotopes, the zero-point energy, transition
// dipoles, open shells.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

#include "energy/atomic_populations.h"
#include "energy/dipole_components.h"
#include "vib/vib_fixtures.h"

namespace quorb::testing {
namespace {

std::vector<XyzAtom> referenceAtoms(const std::string& name, const std::string& method) {
    return readXyzFile(referenceDirectory() / "geom" / (name + "." + method + ".xyz"));
}

TEST(Vibrations, FrequenciesDoNotDependOnPositionOrientationOrNumbering) {
    // Ethylene and methanol moved by up to 0.05 cm^-1 under renumbering
    // while their SCF stopped where the pseudo-diagonalisation stopped
    // rotating, and methanol by 0.01 cm^-1 at a density criterion of 1e-8.
    for (const char* name : {"water", "ethylene", "methanol"}) {
        const std::vector<XyzAtom> atoms = referenceAtoms(name, "PM3");
        std::vector<XyzAtom> reversed(atoms.rbegin(), atoms.rend());
        std::vector<XyzAtom> rotated(atoms.begin() + 1, atoms.end());
        rotated.push_back(atoms.front());
        const ForceJob first = runForceDeck(cartesianDeck("PM3 FORCE", atoms), "as read");
        ASSERT_FALSE(first.run.stopStatus) << first.run.stopMessage;
        const std::vector<double> a = genuineFrequencies(first.vibrations());
        const std::pair<const char*, std::vector<XyzAtom>> variants[] = {
            {"moved", movedAndTurned(atoms)}, {"reversed", reversed}, {"first atom last", rotated}};
        for (const auto& [how, variant] : variants) {
            const ForceJob other = runForceDeck(cartesianDeck("PM3 FORCE", variant), how);
            ASSERT_FALSE(other.run.stopStatus) << other.run.stopMessage;
            const std::vector<double> b = genuineFrequencies(other.vibrations());
            ASSERT_EQ(b.size(), a.size());
            for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(b[k], a[k], 1.0e-3) << name << " " << how << ", mode " << k;
        }
    }
}

TEST(Vibrations, DiatomicIsotopeRatioIsTheSquareRootOfTheReducedMasses) {
    std::vector<XyzAtom> atoms = referenceAtoms("hydrogen_fluoride", "AM1");
    const ForceJob light = runForceDeck(cartesianDeck("AM1 FORCE", atoms), "HF");
    atoms[1].symbol = atoms[1].symbol == "H" ? "H2.0141" : atoms[1].symbol;
    atoms[0].symbol = atoms[0].symbol == "H" ? "H2.0141" : atoms[0].symbol;
    const ForceJob heavy = runForceDeck(cartesianDeck("AM1 FORCE", atoms), "DF");
    ASSERT_FALSE(light.run.stopStatus || heavy.run.stopStatus);
    const VibrationResults &l = light.vibrations(), &h = heavy.vibrations();
    const auto mu = [](const VibrationResults& v) { return v.masses[0] * v.masses[1] / (v.masses[0] + v.masses[1]); };
    EXPECT_NEAR(h.frequencies[0] / l.frequencies[0], std::sqrt(mu(l) / mu(h)), 1.0e-9);
    // The reduced mass of the stretch: 1 / sum of x^2/m over the unit mass-weighted mode.
    const std::vector<double>& c = l.massWeightedModes;
    double inverse = 0.0;
    for (std::size_t j = 0; j < 6; ++j) inverse += c[j] * c[j] / l.masses[j / 3];
    EXPECT_NEAR(l.reducedMasses[0], 1.0 / inverse, 1.0e-9);
    EXPECT_NEAR(l.forceConstants[0] / l.reducedMasses[0], h.forceConstants[0] / h.reducedMasses[0] *
                                                              (l.frequencies[0] * l.frequencies[0]) /
                                                              (h.frequencies[0] * h.frequencies[0]),
                1.0e-6);
}

TEST(Vibrations, ZeroPointEnergyIsHalfTheSumOfAllFrequencies) {
    const ForceJob f = runForceDeck(referenceForceDeck("ammonia", "AM1", "FORCE"));
    ASSERT_FALSE(f.run.stopStatus) << f.run.stopMessage;
    const VibrationResults& v = f.vibrations();
    double sum = 0.0;
    for (double nu : v.frequencies) sum += nu;
    // N_A h c / 2 per cm^-1 in kcal/mol.
    EXPECT_NEAR(v.zeroPointEnergy, sum * 6.02214076e23 * 6.62607015e-34 * 2.99792458e10 / 2.0 / 4184.0, 2.0e-4 * sum * 1.43e-3);
    char zpe[64];
    std::snprintf(zpe, sizeof zpe, "ZERO POINT ENERGY%12.3f KILOCALORIES PER MOLE", v.zeroPointEnergy);
    EXPECT_NE(f.run.report.find(zpe), std::string::npos);
}

TEST(Vibrations, TransitionDipolesFollowTheDipoleDerivatives) {
    // A homonuclear diatomic has no dipole, so its stretch has no intensity.
    const ForceJob h2 = runForceDeck(referenceForceDeck("hydrogen", "AM1", "FORCE"), "H2");
    ASSERT_FALSE(h2.run.stopStatus) << h2.run.stopMessage;
    EXPECT_LT(h2.vibrations().transitionDipoleTotals[0], 1.0e-6);
    // In a polar one it is the change of the dipole along the stretch.
    const ForceJob hf = runForceDeck(referenceForceDeck("hydrogen_fluoride", "MNDO", "FORCE"), "HF");
    ASSERT_FALSE(hf.run.stopStatus) << hf.run.stopMessage;
    const VibrationResults& v = hf.vibrations();
    EXPECT_GT(v.transitionDipoleTotals[0], 0.1);
    // The stretch of water's antisymmetric mode changes the dipole across
    // the symmetry axis, the symmetric ones along it.
    const ForceJob water = runForceDeck(referenceForceDeck("water", "MNDO", "FORCE"), "water");
    ASSERT_FALSE(water.run.stopStatus) << water.run.stopMessage;
    const VibrationResults& w = water.vibrations();
    for (int k = 0; k < w.genuineVibrationCount; ++k) {
        const auto& d = w.transitionDipoles[static_cast<std::size_t>(k)];
        EXPECT_NEAR(std::hypot(d[0], d[1], d[2]), w.transitionDipoleTotals[static_cast<std::size_t>(k)], 1.0e-12);
        EXPECT_LT(std::abs(d[2]), 1.0e-6) << "out of the molecular plane, mode " << k;
    }
}

TEST(Vibrations, UnrestrictedMethylRadicalGetsAForceReport) {
    const ForceJob f = runForceDeck(referenceForceDeck("methyl_radical", "AM1", "FORCE"));
    ASSERT_FALSE(f.run.stopStatus) << f.run.stopMessage;
    const VibrationResults& v = f.vibrations();
    EXPECT_EQ(v.genuineVibrationCount, 6);
    for (int k = 0; k < v.genuineVibrationCount; ++k) EXPECT_GT(v.frequencies[static_cast<std::size_t>(k)], 300.0);
    for (const char* section : {"NORMAL COORDINATE ANALYSIS", "DESCRIPTION OF VIBRATIONS", "ZERO POINT ENERGY"})
        EXPECT_NE(f.run.report.find(section), std::string::npos) << section;
}

}  // namespace
}  // namespace quorb::testing

namespace quorb::testing {
namespace {

// The intensity of a diatomic's stretch from the slope of its dipole
// along the bond, by two single points: I = 42.2561 (d mu/dr)^2 / mu_AB.
TEST(Vibrations, DiatomicIntensityFollowsTheDipoleSlopeAlongTheBond) {
    const ForceJob f = runForceDeck(referenceForceDeck("hydrogen_fluoride", "AM1", "FORCE"), "force");
    ASSERT_FALSE(f.run.stopStatus) << f.run.stopMessage;
    const VibrationResults& v = f.vibrations();
    const std::vector<XyzAtom> atoms = referenceAtoms("hydrogen_fluoride", "AM1");
    double r = 0.0;
    for (int c = 0; c < 3; ++c) r += std::pow(v.coordinates[1][c] - v.coordinates[0][c], 2);
    r = std::sqrt(r);
    const auto dipoleAt = [&](double length, const std::string& tag) {
        const std::string deck = " AM1 1SCF\n HF\n\n F\n H " + std::to_string(length) + " 0 0.0 0 0.0 0 1 0 0\n\n";
        auto job = std::make_unique<Job>();
        useScratchFiles(*job, tag);
        buildJob(*job, deck, JobStage::finished);
        const PackedMatrix& P = job->state.density.P;
        const std::vector<double> charges =
            netAtomicCharges(job->setup.basis, job->setup.parameters, atomicPopulations(job->setup.basis, P));
        std::vector<Cartesian> positions = job->state.coordinates;
        return dipoleComponents(job->setup, P, charges, positions).sum[3];
    };
    const double h = 0.002;
    const double slope = (dipoleAt(r + h, "longer") - dipoleAt(r - h, "shorter")) / (2 * h);
    const double mu = v.masses[0] * v.masses[1] / (v.masses[0] + v.masses[1]);
    EXPECT_NEAR(v.infraredIntensities[0], 42.2561 * slope * slope / mu, 0.01 * v.infraredIntensities[0]);
}

}  // namespace
}  // namespace quorb::testing
