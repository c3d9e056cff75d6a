// Pieces of the final report on hand-built jobs: the empirical formula,
// angles brought into range, the summary's atom records, the ionisation
// potential and the bonding contributions of the orbitals.

#include "report/final_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/job.h"
#include "geometry/coordinates.h"
#include "report/bond_orders.h"
#include "scf/density_matrix.h"
#include "scf/scf_fixtures.h"

namespace quorb {
namespace {

constexpr double radiansPerDegree = 3.14159265358979323846 / 180.0;

TEST(EmpiricalFormula, CarbonFirstThenIncreasingElementNumberWithCountCharacters) {
    // The formula is the entries run together, four characters for each element: a symbol in two
    // columns, then the count. A count of one is left blank, as in " C  ", and twelve fills both
    // places, as in " H12".
    struct Case {
        std::vector<int> elements;
        std::string formula;
    };
    const Case cases[] = {
        {{6, 1, 1, 1, 1}, " C   H4 "},                       // methane
        {{8, 1, 1}, " H2  O  "},                             // no carbon: lowest element first
        {std::vector<int>(12, 1), " H12"},                   // two count digits
        {{17, 1, 6, 6, 1, 1, 1, 1, 1}, " C2  H6 Cl  "},      // carbon moved to the front
        {{35, 6, 53, 1, 1}, " C   H2 Br   I  "},
    };
    for (const Case& c : cases) {
        Job job;
        // The formula is built from the element list alone, so no geometry or orbitals are set up.
        job.setup.basis.atomElement = c.elements;
        std::string formula;
        for (const std::string& entry : empiricalFormula(job.setup.basis)) {
            // Checked for each entry because the joined string could come out right even if the
            // entries were divided differently.
            EXPECT_EQ(entry.size(), 4u);
            formula += entry;
        }
        EXPECT_EQ(formula, c.formula);
    }
}

// Builds a geometry from rows of length, angle and dihedral, with carbon first and hydrogens after
// it. Angles are typed in degrees and stored in radians, as the geometry code expects.
GeometryTable internalChain(const std::vector<std::array<double, 3>>& valuesInDegrees) {
    GeometryTable g;
    for (std::size_t i = 0; i < valuesInDegrees.size(); ++i) {
        GeometryAtom a;
        a.element = i == 0 ? 6 : 1;
        a.coordinates = {valuesInDegrees[i][0], valuesInDegrees[i][1] * radiansPerDegree,
                         valuesInDegrees[i][2] * radiansPerDegree};
        // Each atom refers to the ones directly before it, counted from 1, with 0 where none
        // exists. The fourth atom (i = 3) gets 3, 2, 1 and the second gets 1, 0, 0.
        a.referenceAtoms = {i >= 1 ? static_cast<int>(i) : 0, i >= 2 ? static_cast<int>(i) - 1 : 0,
                            i >= 3 ? static_cast<int>(i) - 2 : 0};
        g.atoms.push_back(a);
    }
    return g;
}

TEST(AnglesIntoRange, AnglesFoldIntoZeroToPiAndDihedralsAboutZero) {
    struct Case {
        double angle, dihedral, expectedAngle, expectedDihedral;  // degrees
    };
    // An angle beyond 180 becomes 360 minus itself and the dihedral gains 180. For (200, 30) that
    // is 160 and 210, and 210 is brought back to -150.
    const Case cases[] = {
        {109.5, 190.0, 109.5, -170.0},
        {200.0, 0.0, 160.0, 180.0},     // the extra half turn goes into the dihedral
        {200.0, 30.0, 160.0, -150.0},
        {-30.0, 10.0, 30.0, -170.0},    // -30 is 330, folded to 30 with a half turn
        {90.0, -190.0, 90.0, 170.0},
        {90.0, 725.0, 90.0, 5.0},
        {480.0, 0.0, 120.0, 0.0},       // whole turns removed first
        {120.0, -180.0, 120.0, 180.0},  // -pi maps to +pi
    };
    for (const Case& c : cases) {
        // Three ordinary atoms come first because the fourth is the earliest with a dihedral of
        // its own.
        GeometryTable g = internalChain({{0, 0, 0}, {1.1, 0, 0}, {1.1, 100, 0}, {1.1, c.angle, c.dihedral}});
        bringAnglesIntoRange(g);
        EXPECT_NEAR(g.atoms[3].coordinates[1] / radiansPerDegree, c.expectedAngle, 1e-6) << c.angle << " " << c.dihedral;
        EXPECT_NEAR(g.atoms[3].coordinates[2] / radiansPerDegree, c.expectedDihedral, 1e-6)
            << c.angle << " " << c.dihedral;
    }
}

// Folding an angle of the third atom turns the molecule about the first
// bond; every later fold is undone by the half turn of the dihedral.  The
// shape, all interatomic distances, stays.
TEST(AnglesIntoRange, FoldingKeepsTheShapeOfTheMolecule) {
    Job job;
    // The third atom's angle of 250 causes the turn of the whole molecule, while -100 and 725 on
    // later atoms test a negative angle and one with whole turns to remove.
    GeometryTable g = internalChain(
        {{0, 0, 0}, {1.1, 0, 0}, {1.2, 250, 0}, {1.3, -100, 400}, {0.9, 123, -300}, {1.0, 725, 190}});
    // Has to be built before the folding, which changes the table in place.
    const std::vector<Cartesian> before = buildCartesian(job.setup, job.state, job.io.report(), g);
    bringAnglesIntoRange(g);
    for (const GeometryAtom& a : g.atoms) {
        EXPECT_GE(a.coordinates[1], 0.0);
        EXPECT_LE(a.coordinates[1], 3.14159265359);
        EXPECT_LE(std::abs(a.coordinates[2]), 3.14159265359 + 1e-3);
    }
    const std::vector<Cartesian> after = buildCartesian(job.setup, job.state, job.io.report(), g);
    ASSERT_EQ(before.size(), after.size());
    const auto distance = [](const Cartesian& p, const Cartesian& q) {
        return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
    };
    // Distances between atoms are compared instead of positions, because the molecule as a whole
    // may turn while its shape stays the same.
    for (std::size_t i = 0; i < before.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NEAR(distance(after[i], after[j]), distance(before[i], before[j]), 1e-9) << i << " " << j;
}

// One summary atom record, written independently of the record writer.
std::string atomRecord(const char* symbol, const std::array<double, 3>& w, const std::array<int, 3>& flags,
                       const std::array<int, 3>& refs, std::optional<double> charge) {
    char text[200];
    // The widths and decimals are spelled out here so that a change of layout in the writer makes
    // the comparison fail.
    std::snprintf(text, sizeof text, " %s%12.6f%3d%12.6f%3d%12.6f%3d%5d%5d%5d", symbol, w[0], flags[0], w[1], flags[1],
                  w[2], flags[2], refs[0], refs[1], refs[2]);
    std::string record = text;
    // Without a charge the record simply ends after the reference atoms; no blank field is
    // written.
    if (charge) {
        std::snprintf(text, sizeof text, "%13.4f", *charge);
        record += text;
    }
    return record + "\n";
}

// A record with element 0 closes the list of atoms.
const std::string terminator = "  0    0.000000  0    0.000000  0    0.000000  0    0    0    0\n";

// C, a dummy atom, and two hydrogens; the deck marked (3,1), (3,2), (4,1)
// and (4,3), and "1SCF" left none of them in use.
void setUpDummyGeometry(Job& job) {
    job.state.geometry = internalChain({{0, 0, 0}, {1.0, 0, 0}, {1.09, 100, 0}, {1.09, 110, 120}});
    // internalChain makes a hydrogen of the second atom, so it is replaced afterwards.
    job.state.geometry.atoms[1].element = dummyElement;
    // Atoms and slots count from 1, with slots in the order length, angle, dihedral. The pair (4,
    // 3) is therefore the dihedral of the fourth atom.
    for (auto [atom, slot] : {std::pair{3, 1}, {3, 2}, {4, 1}, {4, 3}}) job.state.variables.append(atom, slot, 0.0);
    // The entries stay in the list while the count of those in use drops to zero. The expected
    // flags can thus come only from the entries.
    job.state.variables.count = 0;
}

TEST(SummaryAtomRecords, DummyAtomsHaveNoChargeAndTheDeckFlagsSurviveOneScf) {
    Job job;
    setUpDummyGeometry(job);
    // Three charges serve four atoms: the dummy takes none, so the third atom gets the second
    // charge, 0.1. A writer that indexed the charges by atom number would be off by one from there
    // on.
    const std::string expected =
        atomRecord(" C", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, -0.2) + atomRecord("XX", {1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {}) +
        atomRecord(" H", {1.09, 100, 0}, {1, 1, 0}, {2, 1, 0}, 0.1) +
        atomRecord(" H", {1.09, 110, 120}, {1, 0, 1}, {3, 2, 1}, 0.15) + terminator;
    EXPECT_EQ(formatSummaryAtomRecords(job.setup, job.state.geometry, job.state.variables, {-0.2, 0.1, 0.15}), expected);
}

TEST(SummaryAtomRecords, ReactionCoordinateIsFlaggedMinusOneAndMissingCoordinatesZero) {
    Job job;
    setUpDummyGeometry(job);
    // The fourth atom's angle was not among the marked coordinates, so its flags change from 1, 0,
    // 1 to 1, -1, 1.
    job.setup.path.pathAtom = 4;
    job.setup.path.pathSlot = 2;
    // Flags on the first atoms' non-existent coordinates are dropped.
    job.state.variables.entries.insert(job.state.variables.entries.begin(), {{1, 1, 0.0}, {1, 2, 0.0}, {2, 3, 0.0}});
    // The added entries name two coordinates of the first atom and the dihedral of the second.
    // Neither atom has these, and the expected records show zeros for them.
    const std::string records = formatSummaryAtomRecords(job.setup, job.state.geometry, job.state.variables, {0.0, 0.0, 0.0});
    const std::string expected =
        atomRecord(" C", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0.0) + atomRecord("XX", {1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {}) +
        atomRecord(" H", {1.09, 100, 0}, {1, 1, 0}, {2, 1, 0}, 0.0) +
        atomRecord(" H", {1.09, 110, 120}, {1, -1, 1}, {3, 2, 1}, 0.0) + terminator;
    EXPECT_EQ(records, expected);
}

TEST(SummaryAtomRecords, CartesianGeometryIsWrittenAsInternalCoordinatesWithGeneratedReferences) {
    Job job;
    const std::vector<Cartesian> positions = {{0, 0, 0}, {0.96, 0, 0}, {-0.24, 0.93, 0}, {0.3, 0.4, 1.0}};
    for (std::size_t i = 0; i < positions.size(); ++i) {
        GeometryAtom a;
        a.element = i == 0 ? 8 : 1;
        a.coordinates = positions[i];
        job.state.geometry.atoms.push_back(a);
    }
    job.state.geometry.cartesian = true;
    // Remembered so that the check after the call can show that the references generated for the
    // records were not written back into the job's geometry.
    const int firstNa = job.state.geometry.atoms[0].referenceAtoms[0];
    const std::string records = formatSummaryAtomRecords(job.setup, job.state.geometry, job.state.variables, {0, 0, 0, 0});
    EXPECT_EQ(job.state.geometry.atoms[0].referenceAtoms[0], firstNa);

    std::istringstream in(records);
    std::string line;
    std::vector<std::vector<double>> fields;
    while (std::getline(in, line)) {
        // Dropping three characters removes the blank and the two-column symbol, leaving numbers
        // alone. The fields are then length, angle and dihedral at 0, 2 and 4, their flags between
        // them, the reference atoms at 6 to 8 and the charge last.
        std::istringstream words(line.substr(3));
        std::vector<double> v;
        for (double x; words >> x;) v.push_back(x);
        fields.push_back(v);
    }
    // Four atoms and the terminating record, whose leading 0 falls within the three characters
    // dropped above.
    ASSERT_EQ(fields.size(), 5u);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(fields[0][static_cast<std::size_t>(k)], 0.0);  // atom 1 has no coordinates
    // The second atom has a length but no angle or dihedral, and the third has no dihedral.
    EXPECT_EQ(fields[1][2], 0.0);
    EXPECT_EQ(fields[1][4], 0.0);
    EXPECT_EQ(fields[2][4], 0.0);
    // Each length is the distance to the atom's NA and each angle the angle at NA.
    for (std::size_t i = 1; i < 4; ++i) {
        const int na = static_cast<int>(fields[i][6]);
        // A reference must name an earlier atom. The test is fatal because the number is used as
        // an index right after; atom i here has the number i + 1 in the records.
        ASSERT_GE(na, 1);
        ASSERT_LT(na, static_cast<int>(i) + 1);
        const Cartesian& p = positions[i];
        const Cartesian& q = positions[static_cast<std::size_t>(na - 1)];
        EXPECT_NEAR(fields[i][0], std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]), 1e-6);
        if (i >= 2) {
            const int nb = static_cast<int>(fields[i][7]);
            // The records count atoms from 1 and the positions from 0, hence the subtraction. The
            // vertex of the angle is the middle argument.
            EXPECT_NEAR(fields[i][2], bondAngle(positions, static_cast<int>(i), na - 1, nb - 1) / radiansPerDegree,
                        1e-5);
        }
    }
}

// Closed and open levels describe the restricted cases and the alpha and beta counts the
// unrestricted ones; the other group is left at zero. An empty betaEigs is filled with zeros by
// the test.
struct IonizationCase {
    const char* name;
    int electrons, closed, lastOpen, alpha, beta;
    std::vector<double> eigs, betaEigs;
    double expected;
};

TEST(IonizationPotential, FrontierOrbitalEnergiesAndTheOpenShellCorrection) {
    constexpr double gssHydrogen = 12.848;
    // The highest occupied level decides, with its sign reversed. In the first UHF case the fifth
    // alpha level is -11 and the fourth beta level -10.5, so the result is 10.5; raising the alpha
    // level to -9 makes it 9. With one electron there is no occupied beta level, and -1.0 must be
    // ignored. Two open levels receive no correction.
    const IonizationCase cases[] = {
        {"closed shell", 8, 4, 4, 0, 0, {-30, -20, -15, -12, 3, 5}, {}, 12.0},
        // One electron in one half-filled level: half its self-repulsion (ss|ss) is added.
        {"RHF hydrogen atom", 1, 0, 1, 0, 0, {-13.6}, {}, 13.6 + 0.5 * gssHydrogen},
        {"UHF, beta level higher", 9, 0, 0, 5, 4, {-30, -20, -15, -12, -11, 2}, {-29, -19, -14, -10.5, 1, 3}, 10.5},
        {"UHF, alpha level higher", 9, 0, 0, 5, 4, {-30, -20, -15, -12, -9, 2}, {-29, -19, -14, -10.5, 1, 3}, 9.0},
        {"UHF one electron", 1, 0, 0, 1, 0, {-13.0}, {-1.0}, 13.0},
        {"two open levels", 2, 0, 2, 0, 0, {-9, -8}, {}, 8.0},
        {"no electrons", 0, 0, 0, 0, 0, {-9, -8}, {}, 0.0},
    };
    for (const IonizationCase& c : cases) {
        Job job;
        const int n = static_cast<int>(c.eigs.size());
        // One hydrogen with a single orbital for each level, so the number of orbitals equals the
        // number of eigenvalues.
        std::vector<testing::AtomSpec> atoms(static_cast<std::size_t>(n), {1, 1});
        testing::layOutBasis(job, atoms);
        job.setup.parameters.GSS[1] = gssHydrogen;
        // One value for each pair of atoms, n (n - 1) / 2 in all. Being zero, they leave GSS as
        // the sole source of the self-repulsion.
        job.state.twoElectron.values.assign(static_cast<std::size_t>(n * (n - 1) / 2), 0.0);
        job.setup.basis.electronCount = c.electrons;
        job.setup.basis.closedLevels = c.closed;
        job.setup.basis.lastOpenLevel = c.lastOpen;
        job.setup.basis.alphaElectrons = c.alpha;
        job.setup.basis.betaElectrons = c.beta;
        job.state.orbitals.EIGS = c.eigs;
        // For the restricted cases these zeros lie above the occupied levels, so a result taken
        // from them by mistake would not match.
        job.state.orbitals.betaEigenvalues = c.betaEigs.empty() ? std::vector<double>(c.eigs.size(), 0.0) : c.betaEigs;
        job.state.orbitals.C.assign(static_cast<std::size_t>(n * n), 0.0);
        // Unit coefficients place each orbital on one atom, so the self-repulsion of the open
        // level is exactly GSS.
        for (int i = 0; i < n; ++i) job.state.orbitals.C[static_cast<std::size_t>(i * n + i)] = 1.0;
        EXPECT_NEAR(ionizationPotential(job.setup, job.state), c.expected, 1e-12) << c.name;
    }
}

// H2+ in its bonding orbital (1, 1)/sqrt 2: the self-repulsion is
// (GSS + gamma) / 2, so the correction is a quarter of their sum.
TEST(IonizationPotential, OpenLevelSelfRepulsionOfATwoCentreOrbital) {
    Job job;
    testing::layOutBasis(job, {{1, 1}, {1, 1}});
    job.setup.parameters.GSS[1] = 12.848;
    const double gamma = 8.2;
    // Two atoms with one orbital each have a single two-centre integral.
    job.state.twoElectron.values = {gamma};
    job.setup.basis.electronCount = 1;
    job.setup.basis.lastOpenLevel = 1;
    const double c = 1.0 / std::sqrt(2.0);
    job.state.orbitals.C = {c, c, c, -c};
    job.state.orbitals.EIGS = {-20.0, 5.0};
    job.state.orbitals.betaEigenvalues = {0.0, 0.0};
    // Each fourth power of the coefficients is 1/4. The two one-centre terms give GSS / 2 and the
    // two cross terms gamma / 2; half of their sum is 0.25 * 21.048 = 5.262, so the expected
    // potential is 25.262.
    EXPECT_NEAR(ionizationPotential(job.setup, job.state), 20.0 + 0.25 * (12.848 + gamma), 1e-12);
}

// For a closed shell P = 2 C_occ C_occ^T: summed over the occupied orbitals
// the bonding contributions (factor 2) give sum_{A != B} P^2, twice the sum
// of the bond indices; summed over all orbitals they vanish, since the
// orbitals are complete.
TEST(BondingContributions, OccupiedSumIsTwiceTheBondIndicesAndTheFullSumVanishes) {
    Job job;
    testing::layOutBasis(job, {{8, 4}, {1, 1}, {6, 4}, {1, 1}});
    const int n = job.setup.basis.orbitalTotal;
    // A fixed seed repeats the same orbitals on each run with the same library.
    std::mt19937 rng(7);
    const std::vector<double> C = testing::randomOrthonormal(n, rng);
    PackedMatrix P(static_cast<std::size_t>(n));
    int last = 5;
    // Five of the ten orbitals are filled with weight 2, which makes this a closed shell although
    // the orbitals are random and solve no SCF.
    densityFromOrbitals(C, n, n, 5, last, 2.0, P, false);

    const std::vector<double> values = bondingContributionValues(job.setup.basis, C, P, n, 2.0);
    ASSERT_EQ(values.size(), static_cast<std::size_t>(n));
    double occupied = 0.0, all = 0.0;
    for (int M = 0; M < n; ++M) {
        all += values[static_cast<std::size_t>(M)];
        if (M < 5) occupied += values[static_cast<std::size_t>(M)];
    }
    const PackedMatrix B = bondIndexMatrix(job.setup.basis, P);
    double bondIndices = 0.0;
    // Counts each pair of atoms once, whereas the sum over A != B meets it in both orders; this is
    // where the factor 2 in the check comes from.
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < a; ++b) bondIndices += B(a, b);
    EXPECT_NEAR(occupied, 2.0 * bondIndices, 1e-10);
    EXPECT_NEAR(all, 0.0, 1e-10);
    // Factor 1 (one spin) halves every value.
    const std::vector<double> half = bondingContributionValues(job.setup.basis, C, P, n, 1.0);
    for (int M = 0; M < n; ++M) EXPECT_NEAR(half[static_cast<std::size_t>(M)], 0.5 * values[static_cast<std::size_t>(M)], 1e-12);
}

TEST(BondingContributions, PrintsTenValuesToARecord) {
    Job job;
    testing::layOutBasis(job, std::vector<testing::AtomSpec>(12, {1, 1}));
    const int n = 12;
    std::vector<double> C(static_cast<std::size_t>(n * n), 0.0);
    // Each orbital lies on a single atom, so it has no products between different atoms and its
    // contribution is zero. That leaves the layout as the thing under test.
    for (int i = 0; i < n; ++i) C[static_cast<std::size_t>(i * n + i)] = 1.0;
    PackedMatrix P(static_cast<std::size_t>(n));
    bondingContributions(job.setup.basis, job.io.report(), C, P, n, 2.0);
    // One value takes eight columns with four decimals.
    const std::string eightZeros = "  0.0000";
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += eightZeros;
    // Twelve values make a full record of ten and a second one of two, which must also end in a
    // newline.
    expected += "\n" + eightZeros + eightZeros + "\n";
    EXPECT_EQ(job.io.capturedReport.str(), expected);
}

}  // namespace
}  // namespace quorb
