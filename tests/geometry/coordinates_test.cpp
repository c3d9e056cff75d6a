/*
 * Checks the two-way conversion between Cartesian positions and a table of bond lengths, angles
 * and dihedrals, each measured from reference atoms. The round-trip tests send positions through
 * cartesianToInternal and then buildCartesian, and compare interatomic distances, since the
 * rebuilt molecule comes back in a frame of its own. The other tests start from a hand-written
 * table and check the positions, the translation vector, the report text or the JobStop. Both
 * conversions share the job's state: the flag conversionHasRun, set by a Cartesian conversion,
 * relaxes a check that buildCartesian makes, so the tests take a new Job where that history
 * matters.
 */
#include "geometry/coordinates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "common/job_stop.h"
#include "geometry_fixtures.h"

namespace quorb {
namespace {

using testing::distance;
using testing::InternalAtom;
using testing::internalGeometry;
using testing::Molecule;
using testing::radiansPerDegree;

constexpr double pi = std::numbers::pi;

// Every interatomic distance of `built` equals that of `original`.
void expectSameDistances(const std::vector<Cartesian>& original, const std::vector<Cartesian>& built, double tolerance) {
    // Must be fatal: the loops index `built` by the size of `original`. It leaves only this
    // helper, not the calling test.
    ASSERT_EQ(original.size(), built.size());
    for (std::size_t i = 0; i < original.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            // Distances do not change under rotation, shift or reflection, so no alignment is
            // needed; the handedness is pinned by the dihedral tests further down.
            EXPECT_NEAR(distance(built[i], built[j]), distance(original[i], original[j]), tolerance)
                << "atoms " << i + 1 << " and " << j + 1;
        }
    }
}

// The caller supplies only the table's size and the elements; cartesianToInternal fills in the
// coordinates and reference atoms. Because it runs first on the same job, buildCartesian then
// accepts reference atoms that are nearly in line, which it would refuse in a job without a
// conversion.
std::vector<Cartesian> roundTrip(Job& job, const Molecule& m) {
    GeometryTable g;
    g.atoms.resize(m.positions.size());
    for (std::size_t i = 0; i < m.positions.size(); ++i) g.atoms[i].element = m.elements[i];
    cartesianToInternal(job.state, m.positions, g, 1.0);
    return buildCartesian(job.setup, job.state, job.io.report(), g);
}

// Difference of two angles modulo 2 pi, in [0, pi].
double angularGap(double a, double b) { return std::abs(std::remainder(a - b, 2.0 * pi)); }

TEST(GeometryRoundTrip, ReferenceGeometriesKeepEveryDistance) {
    const std::filesystem::path dir = std::filesystem::path(QUORB_TEST_DATA) / "reference" / "geom";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".xyz") continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        const Molecule m = testing::readXyz(entry.path().string());
        ASSERT_FALSE(m.positions.empty());
        // A job for each molecule, so that no state from the previous file's conversion carries
        // over.
        Job job;
        expectSameDistances(m.positions, roundTrip(job, m), 1.0e-6);
    }
    // Without this, a directory holding no .xyz file would pass, as the loop would check nothing.
    EXPECT_GT(files, 0);
}

TEST(GeometryRoundTrip, ScatteredAtomsKeepEveryDistance) {
    // Irregular clusters with no symmetry exercise every branch of the
    // dihedral construction, including nearly straight reference triples.
    std::mt19937 random(20240611);
    // The fixed seed repeats the same clusters from run to run, but the standard leaves the
    // distribution's algorithm to the library, so another standard library may draw different
    // ones.
    std::uniform_real_distribution<double> coordinate(-3.0, 3.0);
    for (int trial = 0; trial < 5; ++trial) {
        Molecule m;
        // Candidates closer than 0.9 A to an accepted atom are thrown away and drawn again. The
        // loop can always finish: 29 excluded spheres of 3.05 cubic A take up at most 89 of the
        // cube's 216 cubic A.
        while (m.positions.size() < 30) {
            const Cartesian p{coordinate(random), coordinate(random), coordinate(random)};
            bool apart = true;
            for (const Cartesian& q : m.positions) apart = apart && distance(p, q) > 0.9;
            if (!apart) continue;
            m.positions.push_back(p);
            m.elements.push_back(6);
        }
        Job job;
        expectSameDistances(m.positions, roundTrip(job, m), 1.0e-6);
    }
}

TEST(GeometryRoundTrip, NearlyPlanarDihedralsKeepEveryDistance) {
    // A fourth atom a few hundredths of a degree out of the plane of its
    // reference atoms, on either side, and exactly in it.
    for (const double degrees : {0.02, -0.02, 0.001, 0.0, 179.98}) {
        SCOPED_TRACE(degrees);
        const double d = degrees * radiansPerDegree;
        Molecule m;
        m.elements = {6, 6, 6, 1};
        // Atoms 1 to 3 lie in the plane z = 0 with the bond 1-2 along x. Atom 4 sits 1 A from that
        // axis, turned about it by d from the side of atom 3, so d is the dihedral 4-1-2-3. At
        // 0.02 degrees it is 0.00035 A out of the plane.
        m.positions = {{0.0, 0.0, 0.0}, {1.5, 0.0, 0.0}, {2.0, 1.4, 0.0},
                       {-0.5, 1.0 * std::cos(d), 1.0 * std::sin(d)}};
        Job job;
        // Tighter than the 1e-6 used above, because flattening shows only to second order: setting
        // 0.02 degrees to zero would shorten the 3-4 distance of 2.53 A by about 3e-8 A.
        expectSameDistances(m.positions, roundTrip(job, m), 1.0e-9);
    }
}

TEST(GeometryRoundTrip, NearlyStraightDihedralReferenceIsReplaced) {
    // Planar zig-zag whose angle at atom 3 is 175 degrees: the generated NC
    // of atom 5 (atom 2) is almost on the line 4-3 and must be replaced.
    GeometryTable chain = internalGeometry({{6, 0, 0, 0, 0, 0, 0},
                                            {6, 1.5, 0, 0, 1, 0, 0},
                                            {6, 1.5, 110, 0, 2, 1, 0},
                                            {6, 1.5, 175, 180, 3, 2, 1},
                                            {6, 1.5, 110, 180, 4, 3, 2}});
    Job job;
    Molecule m{{6, 6, 6, 6, 6}, buildCartesian(job.setup, job.state, job.io.report(), chain)};
    GeometryTable g;
    g.atoms.resize(5);
    cartesianToInternal(job.state, m.positions, g, 1.0);
    const auto [na, nb, nc] = g.atom(5).referenceAtoms;
    EXPECT_EQ(na, 4);
    EXPECT_EQ(nb, 3);
    // With 4, 3 and 2 ruled out, atom 1 is the one left. The angle 4-3-1 is 150 degrees: triangle
    // 1-2-3 has base angles of 35 degrees, and the zig-zag turns the other way at atom 3.
    EXPECT_NE(nc, 2);
    // Reference atoms count from 1, while bondAngle takes indices from 0.
    const double angle = bondAngle(m.positions, na - 1, nb - 1, nc - 1);
    EXPECT_GT(angle, 15.0 * radiansPerDegree);
    EXPECT_LT(angle, 165.0 * radiansPerDegree);
    expectSameDistances(m.positions, buildCartesian(job.setup, job.state, job.io.report(), g), 1.0e-6);
}

TEST(CartesianToInternal, KeepModeKeepsReferenceAtomsAfterTheFirstRequest) {
    const Molecule m{{6, 1, 1, 1, 1},
                     {{{0, 0, 0}}, {{1.09, 0, 0}}, {{-0.36, 1.03, 0}}, {{-0.36, -0.51, 0.89}}, {{-0.36, -0.51, -0.89}}}};
    Job job;
    GeometryTable g;
    g.atoms.resize(5);
    // The table has no reference atoms yet, so even a keep request has to generate them the first
    // time in a job.
    cartesianToInternal(job.state, m.positions, g, 1.0, ReferenceAtomRequest::keepAfterFirst);
    // A copy, since the row itself is overwritten below and the last check needs the generated
    // set.
    const auto generated = g.atom(5).referenceAtoms;
    EXPECT_EQ(generated[0], 1);
    // Another valid choice for atom 5 survives a later keep request ...
    g.atom(5).referenceAtoms = {1, 3, 4};
    cartesianToInternal(job.state, m.positions, g, 1.0, ReferenceAtomRequest::keepAfterFirst);
    EXPECT_EQ(g.atom(5).referenceAtoms, (std::array<int, 3>{1, 3, 4}));
    EXPECT_EQ(g.atom(2).referenceAtoms[0], 1);
    // The kept atoms are not enough by themselves: the lengths and angles must have been measured
    // again from 1, 3 and 4, or the rebuilt hydrogens would be misplaced.
    expectSameDistances(m.positions, buildCartesian(job.setup, job.state, job.io.report(), g), 1.0e-9);
    // ... but not a plain request.
    cartesianToInternal(job.state, m.positions, g, 1.0);
    EXPECT_EQ(g.atom(5).referenceAtoms, generated);
    EXPECT_TRUE(job.state.conversionHasRun);
}

// Each row gives element, length, angle, dihedral and then the reference atoms NA, NB and NC,
// counted from 1. Zeros stand where the first three atoms have no such value.
struct InternalCase {
    std::string name;
    std::vector<InternalAtom> atoms;
};

TEST(BuildCartesian, PositionsReproduceTheInternalCoordinates) {
    // The last case puts atom 2 on the x axis, atom 3 at right angles in the plane and atom 4
    // along z; atoms 5 to 7 are then placed about the bond 1-4, where a construction based on the
    // x and y parts of the reference bond would have nothing to work with.
    const std::vector<InternalCase> cases = {
        {"diatomic", {{1, 0, 0, 0, 0, 0, 0}, {1, 0.74, 0, 0, 1, 0, 0}}},
        {"third atom on atom 2",
         {{8, 0, 0, 0, 0, 0, 0}, {1, 0.96, 0, 0, 1, 0, 0}, {1, 1.52, 37.7, 0, 2, 1, 0}}},
        {"general chain",
         {{6, 0, 0, 0, 0, 0, 0},
          {6, 1.54, 0, 0, 1, 0, 0},
          {8, 1.43, 109.5, 0, 1, 2, 0},
          {1, 1.09, 110.0, 60.0, 2, 1, 3},
          {1, 1.10, 108.0, 181.0, 2, 1, 3},
          {1, 0.95, 104.0, 300.0, 3, 1, 2},
          {7, 1.47, 112.0, -75.0, 2, 4, 1},
          {1, 1.01, 95.0, 10.0, 7, 2, 5}}},
        {"reference bond along z (exchanged axes)",
         {{6, 0, 0, 0, 0, 0, 0},
          {6, 1.5, 0, 0, 1, 0, 0},
          {6, 1.5, 90, 0, 1, 2, 0},
          {6, 1.5, 90, 90, 1, 2, 3},
          {1, 1.1, 120, 30, 1, 4, 2},
          {1, 1.1, 100, 250, 4, 1, 3},
          {1, 1.1, 80, 140, 5, 1, 4}}},
    };
    for (const InternalCase& c : cases) {
        SCOPED_TRACE(c.name);
        GeometryTable g = internalGeometry(c.atoms);
        Job job;
        const std::vector<Cartesian> p = buildCartesian(job.setup, job.state, job.io.report(), g);
        ASSERT_EQ(p.size(), c.atoms.size());
        // Compared exactly, as is atom 2 below: the first atom is put at the origin and the second
        // on the positive x axis, with no trigonometry to round.
        EXPECT_EQ(p[0], (Cartesian{0, 0, 0}));
        for (std::size_t i = 1; i < p.size(); ++i) {
            const InternalAtom& a = c.atoms[i];
            const int self = static_cast<int>(i);
            EXPECT_NEAR(distance(p[i], p[static_cast<std::size_t>(a.na - 1)]), a.length, 1.0e-10) << "atom " << i + 1;
            // An angle needs two earlier atoms and a dihedral three, so these checks begin with
            // the third and fourth atom.
            if (i >= 2) {
                EXPECT_NEAR(bondAngle(p, self, a.na - 1, a.nb - 1), a.angleDegrees * radiansPerDegree, 1.0e-9)
                    << "atom " << i + 1;
            }
            if (i >= 3) {
                // Compared modulo a full turn because dihedralAngle returns values from 0 up to 2
                // pi: the input of -75 degrees comes back as 285, a gap of zero.
                EXPECT_LT(angularGap(dihedralAngle(p, self, a.na - 1, a.nb - 1, a.nc - 1),
                                     a.dihedralDegrees * radiansPerDegree),
                          1.0e-9)
                    << "atom " << i + 1;
            }
        }
        if (p.size() >= 2) {
            EXPECT_EQ(p[1], (Cartesian{c.atoms[1].length, 0, 0}));
        }
    }
}

TEST(BuildCartesian, StraightAngleLiesOnTheReferenceLine) {
    // At 180 degrees the sine of the angle vanishes and the dihedral has no effect, so the three
    // values must give the same position.
    for (const double dihedral : {0.0, 73.0, 250.0}) {
        GeometryTable g = internalGeometry({{6, 0, 0, 0, 0, 0, 0},
                                            {6, 1.2, 0, 0, 1, 0, 0},
                                            {1, 1.0, 120, 0, 2, 1, 0},
                                            {1, 1.06, 180, dihedral, 2, 3, 1}});
        Job job;
        const std::vector<Cartesian> p = buildCartesian(job.setup, job.state, job.io.report(), g);
        // Beyond atom 2, away from atom 3, on their line.
        const double d23 = distance(p[1], p[2]);
        for (int s = 0; s < 3; ++s) EXPECT_NEAR(p[3][s], p[1][s] + 1.06 * (p[1][s] - p[2][s]) / d23, 1.0e-12);
    }
}

TEST(BuildCartesian, PolymerDropsDummiesAndVectorsAndAnnouncesTheCellOnce) {
    // Element 99 marks a dummy atom and 107 a translation vector. The vector's row is read like an
    // atom's: 2.5 A from atom 1 at angle 0 to atom 2, which is along +x.
    GeometryTable g = internalGeometry({{6, 0, 0, 0, 0, 0, 0},
                                        {6, 1.5, 0, 0, 1, 0, 0},
                                        {99, 1.0, 90, 0, 2, 1, 0},
                                        {1, 1.1, 109.5, 60, 1, 2, 3},
                                        {107, 2.5, 0, 0, 1, 2, 3}});
    Job job;
    const std::vector<Cartesian> p = buildCartesian(job.setup, job.state, job.io.report(), g);
    ASSERT_EQ(p.size(), 3u);  // C, C, H
    // Dropping the dummy shifts the indices: the hydrogen of row 4 is p[2].
    EXPECT_NEAR(distance(p[2], p[0]), 1.1, 1.0e-12);
    ASSERT_EQ(job.state.translations.count, 1);
    EXPECT_NEAR(job.state.translations.vectors[0][0], 2.5, 1.0e-12);
    EXPECT_NEAR(job.state.translations.vectors[0][1], 0.0, 1.0e-12);
    EXPECT_NEAR(job.state.translations.vectors[0][2], 0.0, 1.0e-12);
    // A second build on the same job, whose report keeps collecting, shows whether the
    // announcement is repeated.
    buildCartesian(job.setup, job.state, job.io.report(), g);
    const std::string report = job.io.capturedReport.str();
    const std::string system = "\n" + std::string(10, ' ') + "    THE SYSTEM IS A POLYMER        \n";
    ASSERT_NE(report.find(system), std::string::npos) << report;
    // Searching again from one character past the first match finds a second copy if there is one.
    EXPECT_EQ(report.find(system, report.find(system) + 1), std::string::npos) << "announced twice";
    EXPECT_NE(report.find("    T1 =   2.5000000      0.0000000      0.0000000\n"), std::string::npos) << report;
}

TEST(BuildCartesian, NearlyStraightReferenceAtomsStopTheJobBeforeAnyConversion) {
    // Atoms 3, 2, 1 bend by only half a degree: atom 1 lies 0.0087 A off the line 3-2.
    const GeometryTable bent = internalGeometry({{6, 0, 0, 0, 0, 0, 0},
                                                 {6, 1.0, 0, 0, 1, 0, 0},
                                                 {6, 1.0, 179.5, 0, 2, 1, 0},
                                                 {1, 1.0, 100, 50, 3, 2, 1}});
    {
        Job job;
        GeometryTable g = bent;
        // Caught by hand rather than with EXPECT_THROW so that the exit status can be read. FAIL()
        // returns from the test if nothing was thrown.
        try {
            buildCartesian(job.setup, job.state, job.io.report(), g);
            FAIL() << "no stop";
        } catch (const JobStop& stop) {
            EXPECT_EQ(stop.exitStatus, ExitStatus::jobError);
        }
        const std::string report = job.io.capturedReport.str();
        EXPECT_NE(report.find("THE FAULTY ATOM IS ATOM NUMBER   4\n"), std::string::npos) << report;
        EXPECT_NE(report.find("CARTESIAN COORDINATES UP TO FAULTY ATOM"), std::string::npos);
        // Atom 3 is 1 A from atom 2 at (1, 0, 0), bent by 0.5 degrees: x = 1 + cos 0.5 = 1.99996
        // and y = sin 0.5 = 0.00873.
        EXPECT_NE(report.find("     3         1.99996      0.00873      0.00000\n"), std::string::npos) << report;
        EXPECT_NE(report.find("       ATOMS  3,  2, AND  1 ARE WITHIN 0.0087 ANGSTROMS OF A STRAIGHT LINE\n"),
                  std::string::npos)
            << report;
    }
    {
        // Once a Cartesian geometry has been converted the arrangement is accepted.
        Job job;
        // Set directly, in place of a call to cartesianToInternal, so that the same table meets
        // the relaxed check.
        job.state.conversionHasRun = true;
        GeometryTable g = bent;
        const std::vector<Cartesian> p = buildCartesian(job.setup, job.state, job.io.report(), g);
        EXPECT_NEAR(distance(p[3], p[2]), 1.0, 1.0e-10);
        EXPECT_NEAR(bondAngle(p, 3, 2, 1), 100.0 * radiansPerDegree, 1.0e-9);
    }
}

TEST(BuildCartesian, ReferenceAtomsThatDoNotPrecedeTheAtomStopTheJob) {
    // Row 4 names atom 5 as its NB, which is beyond the end of the table as well as later than
    // atom 4, so the check has to come before that position is read.
    GeometryTable g = internalGeometry({{6, 0, 0, 0, 0, 0, 0},
                                        {6, 1.0, 0, 0, 1, 0, 0},
                                        {6, 1.0, 109, 0, 2, 1, 0},
                                        {1, 1.0, 100, 50, 3, 5, 1}});
    Job job;
    EXPECT_THROW(buildCartesian(job.setup, job.state, job.io.report(), g), JobStop);
    EXPECT_NE(job.io.capturedReport.str().find(" ATOM NUMBER   4 IS ILLDEFINED"), std::string::npos);
}

TEST(BuildCartesian, AtomsPlacedFromCoincidingReferenceAtomsStopTheJob) {
    struct Case {
        const char* name;
        GeometryTable geometry;
    };
    // Atom 2 falls on atom 1 in both cases, leaving the direction 1-2 undefined for the atoms
    // placed from it. The stop is reported for atom 4, and the number counts table rows, dummies
    // included.
    const std::vector<Case> cases = {
        {"zero bond to a dummy", internalGeometry({{8, 0, 0, 0, 0, 0, 0},
                                                   {99, 0.0, 0, 0, 1, 0, 0},
                                                   {1, 0.96, 104.5, 0, 1, 2, 0},
                                                   {1, 0.96, 104.5, 180, 1, 2, 3}})},
        {"zero bond between real atoms", internalGeometry({{7, 0, 0, 0, 0, 0, 0},
                                                           {1, 0.0, 0, 0, 1, 0, 0},
                                                           {1, 1.01, 106, 0, 1, 2, 0},
                                                           {1, 1.01, 106, 120, 1, 2, 3}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job job;
        GeometryTable g = c.geometry;
        try {
            buildCartesian(job.setup, job.state, job.io.report(), g);
            // Unlike FAIL(), this records the failure and lets the next case run.
            ADD_FAILURE() << "no stop";
            continue;
        } catch (const JobStop& stop) {
            EXPECT_EQ(stop.exitStatus, ExitStatus::jobError);
        }
        const std::string report = job.io.capturedReport.str();
        EXPECT_NE(report.find("          THE CARTESIAN COORDINATES OF ATOM   4 ARE NOT FINITE NUMBERS\n"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find("NA:I"), std::string::npos) << "geometry printed";
    }
}

TEST(BuildCartesian, BarPullsTheGeometryToTheBarLengthFromTheSecondGeometry) {
    Job job;
    GeometryTable g = internalGeometry({{6, 0, 0, 0, 0, 0, 0}, {8, 1.20, 0, 0, 1, 0, 0}, {1, 1.10, 120, 0, 1, 2, 0}});
    job.setup.secondGeometry = internalGeometry({{6, 0, 0, 0, 0, 0, 0}, {8, 1.40, 0, 0, 1, 0, 0}, {1, 1.00, 100, 0, 1, 2, 0}});
    // Nine components, three coordinates for each atom, of the table minus the second geometry.
    // That geometry is read from the job at each call.
    auto difference = [&](const GeometryTable& a) {
        std::vector<double> d;
        for (std::size_t i = 0; i < a.atoms.size(); ++i) {
            for (int s = 0; s < 3; ++s) d.push_back(a.atoms[i].coordinates[s] - job.setup.secondGeometry.atoms[i].coordinates[s]);
        }
        return d;
    };
    auto norm = [](const std::vector<double>& d) {
        double sum = 0.0;
        for (double x : d) sum += x * x;
        return std::sqrt(sum);
    };
    // Taken before the first build, because buildCartesian changes the table itself when the bar
    // acts.
    const std::vector<double> before = difference(g);

    job.setup.barLength = 1.0e-4;  // at or below the threshold: no constraint
    buildCartesian(job.setup, job.state, job.io.report(), g);
    // Exact equality: with the constraint off, the table must not be touched, not even by
    // rounding.
    EXPECT_EQ(difference(g), before);

    job.setup.barLength = 0.1;
    const std::vector<Cartesian> p = buildCartesian(job.setup, job.state, job.io.report(), g);
    const std::vector<double> after = difference(g);
    EXPECT_NEAR(norm(after), 0.1, 1.0e-12);
    // Moved straight towards the second geometry.
    const double scale = norm(after) / norm(before);
    // One common factor for the nine differences means the direction is unchanged. The length of
    // atom 2, for example, starts 0.20 below 1.40 and must end 0.20 times `scale` below it.
    for (std::size_t k = 0; k < after.size(); ++k) EXPECT_NEAR(after[k], scale * before[k], 1.0e-12);
    // The positions must come from the pulled table, not from the one passed in. atom(2) counts
    // from 1, p from 0.
    EXPECT_NEAR(distance(p[1], p[0]), g.atom(2).coordinates[0], 1.0e-12);
}

// Small dihedrals are kept (only a value that rounds to a full turn becomes
// 0), so that Cartesian input survives the way to internal coordinates.
TEST(DihedralAngle, LiesInZeroToTwoPiAndKeepsSmallAngles) {
    struct Case {
        double inputDegrees;
        double expectedDegrees;
    };
    // 359.9999999 degrees is only 1.7e-9 radians short of a full turn and becomes 0, while 359.99,
    // at 1.7e-4 radians, stays. Inputs outside one turn come back inside it: -30 as 330 and 400 as
    // 40.
    const std::vector<Case> cases = {{0.0, 0.0},     {0.01, 0.01},  {359.99, 359.99}, {359.9999999, 0.0},
                                     {45.0, 45.0},  {90.0, 90.0},
                                     {179.99, 179.99}, {180.0, 180.0}, {270.0, 270.0}, {-30.0, 330.0}, {400.0, 40.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputDegrees);
        GeometryTable g = internalGeometry({{6, 0, 0, 0, 0, 0, 0},
                                            {6, 1.5, 0, 0, 1, 0, 0},
                                            {6, 1.5, 110, 0, 2, 1, 0},
                                            {6, 1.5, 110, c.inputDegrees, 3, 2, 1}});
        Job job;
        const std::vector<Cartesian> p = buildCartesian(job.setup, job.state, job.io.report(), g);
        const double angle = dihedralAngle(p, 3, 2, 1, 0);
        EXPECT_GE(angle, 0.0);
        EXPECT_LT(angle, 2.0 * pi);
        // A plain difference, not angularGap, which would take a result just below 2 pi as equal
        // to 0.
        EXPECT_NEAR(angle, c.expectedDegrees * radiansPerDegree, 1.0e-9);
    }
}

// The tests above build and measure with the same library, so a sign error made in both places
// would cancel out. This one measures fixed points against an independent formula.
TEST(DihedralAngle, FollowsTheRightHandedTorsionConvention) {
    // For i-a-b-c the closed-form torsion is atan2(|b2| b1.(b2 x b3), (b1 x b2).(b2 x b3))
    // with b1 = a - i, b2 = b - a, b3 = c - b; it is taken here as i about a-b relative to c.
    const std::vector<Cartesian> p = {{{0.3, -0.2, 0.1}}, {{1.4, 0.1, -0.3}}, {{1.9, 1.3, 0.2}}, {{3.1, 1.5, 1.4}}};
    auto sub = [](const Cartesian& u, const Cartesian& v) { return Cartesian{u[0] - v[0], u[1] - v[1], u[2] - v[2]}; };
    auto cross = [](const Cartesian& u, const Cartesian& v) {
        return Cartesian{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    };
    auto dot = [](const Cartesian& u, const Cartesian& v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    const Cartesian b1 = sub(p[1], p[0]);
    const Cartesian b2 = sub(p[2], p[1]);
    const Cartesian b3 = sub(p[3], p[2]);
    // The factor |b2| gives the sine term the same scale as the cosine term, which contains b2
    // twice; without it the ratio would depend on the length of the middle bond.
    const double torsion =
        std::atan2(std::sqrt(dot(b2, b2)) * dot(b1, cross(b2, b3)), dot(cross(b1, b2), cross(b2, b3)));
    // atan2 returns values between -pi and pi, dihedralAngle from 0 to 2 pi, so negative torsions
    // agree only modulo a full turn.
    EXPECT_LT(angularGap(dihedralAngle(p, 0, 1, 2, 3), torsion), 1.0e-12);
}

}  // namespace
}  // namespace quorb
