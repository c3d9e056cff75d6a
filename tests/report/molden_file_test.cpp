// The Molden file read back independently: the geometry by Open Babel, the
// basis and orbitals by a small reader here (normalised contractions,
// orthonormal orbitals that turn with the molecule), and analytic normal
// modes of a linear triatomic.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/physical_constants.h"
#include "report/molden_file.h"
#include "support/deck_job.h"
#include "support/xyz_file.h"

namespace quorb {
namespace {

using testing::XyzAtom;
using testing::cartesianRecordsDeck;
const std::vector<testing::XyzAtom>& formaldehyde = testing::distortedFormaldehyde;

// Runs the deck through to the finished stage and returns the Molden text. A test that runs two
// decks passes a different tag for each, as OrbitalsTurnWithTheDeck does.
std::string moldenOfDeck(const std::string& deck, const std::string& tag = "") {
    auto job = std::make_unique<Job>();
    testing::useScratchFiles(*job, tag);
    testing::buildJob(*job, deck, testing::JobStage::finished);
    return moldenFileText(job->setup, job->state, true, nullptr);
}

// The lines of each "[NAME]" section.
std::map<std::string, std::vector<std::string>> sections(const std::string& text) {
    std::map<std::string, std::vector<std::string>> result;
    std::istringstream in(text);
    std::string line, current;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            // The key ends at the closing bracket, so any unit or option after it on the header
            // line is dropped.
            current = line.substr(0, line.find(']') + 1);
            // Indexing creates the entry even if no line follows, so at() finds an empty section
            // too. Text before the first header would collect under the empty key.
            result[current];
            continue;
        }
        result[current].push_back(line);
    }
    return result;
}

// One contracted shell, with l = 0 for s and 1 for p; exponents and coefficients run in parallel.
struct Shell {
    int l = 0;
    std::vector<double> exponents, coefficients;
};

// Picks the shells out of the [GTO] lines in file order and drops the atom they belong to.
std::vector<Shell> readShells(const std::vector<std::string>& lines) {
    std::vector<Shell> shells;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::istringstream words(lines[i]);
        std::string type;
        int count = 0;
        // Blank lines and atom header lines fail this test, because their first word is neither s
        // nor p.
        if (!(words >> type >> count) || (type != "s" && type != "p")) continue;
        Shell shell;
        shell.l = type == "p" ? 1 : 0;
        for (int k = 0; k < count; ++k) {
            // Advancing i here consumes the primitive lines, so the outer loop resumes after the
            // shell. The count on the header line must match the lines that follow it.
            std::istringstream primitive(lines[++i]);
            double a = 0.0, c = 0.0;
            primitive >> a >> c;
            shell.exponents.push_back(a);
            shell.coefficients.push_back(c);
        }
        shells.push_back(shell);
    }
    return shells;
}

// The coefficients stand in file order, which is the order of the basis functions: the atoms in
// turn, with s before px, py, pz.
struct Orbital {
    double energy = 0.0, occupation = 0.0;
    std::vector<double> c;
};

// A "Sym=" line opens a new orbital, and the other lines fill the latest one, so "Sym=" has to
// come first in each orbital's block.
std::vector<Orbital> readOrbitals(const std::vector<std::string>& lines) {
    std::vector<Orbital> orbitals;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "Sym=") {
            orbitals.emplace_back();
        } else if (first == "Ene=") {
            words >> orbitals.back().energy;
        } else if (first == "Occup=") {
            words >> orbitals.back().occupation;
        } else if (!first.empty() && first != "Spin=") {
            // What remains is an index and a coefficient. The index has gone into first and is not
            // checked, so a coefficient's place follows from the order of the lines.
            double value = 0.0;
            words >> value;
            orbitals.back().c.push_back(value);
        }
    }
    return orbitals;
}

// <g_a|g_b> of normalised primitives of angular momentum l on one centre.
double primitiveOverlap(double a, double b, int l) { return std::pow(2.0 * std::sqrt(a * b) / (a + b), 1.5 + l); }

TEST(MoldenFile, ContractionsAreNormalisedAndOrbitalsOrthonormal) {
    const auto s = sections(moldenOfDeck(cartesianRecordsDeck("PM3 1SCF MOLDEN", formaldehyde)));
    const std::vector<Shell> shells = readShells(s.at("[GTO]"));
    ASSERT_EQ(shells.size(), 2u + 2u + 1u + 1u);  // C and O: s, p; H: s
    for (const Shell& shell : shells) {
        // The norm is the double sum of c_i c_j <g_i|g_j>. For exponents 4 and 1 in an s shell the
        // overlap is (2 * 2 / 5)^1.5 = 0.716; for equal exponents it is 1.
        double norm = 0.0;
        for (std::size_t i = 0; i < shell.exponents.size(); ++i)
            for (std::size_t j = 0; j < shell.exponents.size(); ++j)
                norm += shell.coefficients[i] * shell.coefficients[j] *
                        primitiveOverlap(shell.exponents[i], shell.exponents[j], shell.l);
        EXPECT_NEAR(norm, 1.0, 2e-3);
    }
    const std::vector<Orbital> orbitals = readOrbitals(s.at("[MO]"));
    // Four functions each on C and O and one on each H make ten orbitals, the virtual ones
    // included.
    ASSERT_EQ(orbitals.size(), 10u);
    double electrons = 0.0;
    for (std::size_t i = 0; i < orbitals.size(); ++i) {
        electrons += orbitals[i].occupation;
        if (i > 0) {
            EXPECT_LE(orbitals[i - 1].energy, orbitals[i].energy);
        }
        // A plain dot product without an overlap matrix is enough, because the semiempirical
        // orbitals are expanded in a basis treated as orthonormal.
        for (std::size_t j = 0; j <= i; ++j) {
            double dot = 0.0;
            for (std::size_t k = 0; k < 10; ++k) dot += orbitals[i].c[k] * orbitals[j].c[k];
            EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-8);
        }
    }
    // The count covers valence electrons: 4 from C, 6 from O and 1 from each H.
    EXPECT_DOUBLE_EQ(electrons, 12.0);
}

// The orbitals of a turned deck are those of the plain one turned: s
// coefficients unchanged, each atom's (px, py, pz) turned.
TEST(MoldenFile, OrbitalsTurnWithTheDeck) {
    const std::string turned = cartesianRecordsDeck("AM1 1SCF MOLDEN", testing::movedAndTurned(formaldehyde));
    const auto plain =
        readOrbitals(sections(moldenOfDeck(cartesianRecordsDeck("AM1 1SCF MOLDEN", formaldehyde), "a")).at("[MO]"));
    const auto moved = readOrbitals(sections(moldenOfDeck(turned, "b")).at("[MO]"));
    ASSERT_EQ(plain.size(), moved.size());
    // movedAndTurned also shifts its points. The image of the origin is that shift, and
    // subtracting it below leaves the pure rotation that a p vector undergoes.
    const Cartesian origin = testing::movedAndTurned({{"X", {0.0, 0.0, 0.0}}})[0].position;
    for (std::size_t m = 0; m < plain.size(); ++m) {
        EXPECT_NEAR(plain[m].energy, moved[m].energy, 1e-7);
        // These are the s positions of the two heavy atoms, 0 and 4; the p coefficients follow at
        // first + 1 to first + 3.
        for (std::size_t first : {0u, 4u}) {  // C and O
            // The signs are compared as they stand, so both runs must deliver each orbital with
            // the same phase.
            EXPECT_NEAR(plain[m].c[first], moved[m].c[first], 1e-6);
            const Cartesian p{plain[m].c[first + 1], plain[m].c[first + 2], plain[m].c[first + 3]};
            const Cartesian t = testing::movedAndTurned({{"X", p}})[0].position;
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(moved[m].c[first + 1 + k], t[k] - origin[k], 1e-6) << "orbital " << m;
        }
    }
}

// Open Babel reads the geometry back as the deck gave it.
TEST(MoldenFile, OpenBabelReadsTheGeometry) {
    // The shell returns a nonzero status when the program is not found, which skips the test
    // instead of failing it.
    if (std::system("obabel -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "obabel (Debian openbabel) is not installed";
    const std::filesystem::path dir = testing::scratchPath(".dir");
    std::filesystem::create_directories(dir);
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before obabel opens it.
    std::ofstream(dir / "f.molden") << moldenOfDeck(cartesianRecordsDeck("PM3 1SCF MOLDEN", formaldehyde));
    // The quotes keep a directory name with blanks in one piece, and && passes a failed cd on as
    // the status of the whole command.
    const std::string command = "cd '" + dir.string() + "' && obabel -imolden f.molden -oxyz -O f.xyz 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<XyzAtom> back = testing::readXyzFile(dir / "f.xyz");
    ASSERT_EQ(back.size(), formaldehyde.size());
    for (std::size_t a = 0; a < back.size(); ++a) {
        EXPECT_EQ(back[a].symbol, formaldehyde[a].symbol);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(back[a].position[k], formaldehyde[a].position[k], 1e-4);
    }
    std::filesystem::remove_all(dir);
}

// A linear O-C-O with springs k between neighbours: the stretches are
// d = (-1, 0, 1) and (1, -2 mO/mC, 1) along the axis, with
// w_sym = sqrt(k/mO) and w_asym = w_sym sqrt(1 + 2 mO/mC).
TEST(MoldenFile, NormalModesOfALinearTriatomic) {
    const double mO = 15.9994, mC = 12.011;
    const std::vector<double> masses{mO, mC, mO};
    const std::vector<MoldenAtom> atoms{{8, {-1.16, 0.3, 0.0}}, {6, {0.0, 0.3, 0.0}}, {8, {1.16, 0.3, 0.0}}};
    // Turns displacements along x into a normalised mass-weighted vector q = sqrt(m) d. Atom a's x
    // component sits at 3a, and the y and z components stay zero.
    const auto massWeighted = [&](std::vector<double> d) {
        std::vector<double> q(9, 0.0);
        double norm = 0.0;
        for (std::size_t a = 0; a < 3; ++a) {
            q[3 * a] = std::sqrt(masses[a]) * d[a];
            norm += q[3 * a] * q[3 * a];
        }
        for (double& v : q) v /= std::sqrt(norm);
        return q;
    };
    // With these masses 2 mO/mC is 2.664, so the antisymmetric stretch lies at 1388 * sqrt(3.664),
    // about 2657 per cm.
    const double symmetric = 1388.0, antisymmetric = symmetric * std::sqrt(1.0 + 2.0 * mO / mC);
    MoldenModes modes;
    modes.frequenciesCm = {symmetric, antisymmetric};
    modes.intensitiesKmMol = {0.0, 550.0};
    // The modes go in mass-weighted and come out as Cartesian displacements; the mass-weighted dot
    // products further down check that the masses were taken out correctly.
    modes.displacements =
        cartesianDisplacements({massWeighted({-1.0, 0.0, 1.0}), massWeighted({1.0, -2.0 * mO / mC, 1.0})}, masses);
    const auto s = sections(moldenGeometry("CO2", atoms) + moldenVibrations(atoms, modes));

    ASSERT_EQ(s.at("[FREQ]").size(), 2u);
    EXPECT_NEAR(std::stod(s.at("[FREQ]")[1]), 1388.0 * std::sqrt(1.0 + 2.0 * mO / mC), 1e-5);
    ASSERT_EQ(s.at("[INT]").size(), 2u);
    for (std::size_t a = 0; a < 3; ++a) {
        std::istringstream words(s.at("[FR-COORD]")[a]);
        std::string symbol;
        double x = 0.0, y = 0.0;
        words >> symbol >> x >> y;
        // The atoms were given in angstroms and the section holds bohr, hence the factor on the
        // value read.
        EXPECT_NEAR(x * bohrAngstrom, atoms[a].positionAngstrom[0], 1e-8);
        EXPECT_NEAR(y * bohrAngstrom, 0.3, 1e-8);
    }
    // Read back: mass-weighted orthonormal, and the centre of mass stays.
    std::vector<std::vector<Cartesian>> back(2);
    const std::vector<std::string>& lines = s.at("[FR-NORM-COORD]");
    ASSERT_EQ(lines.size(), 8u);
    for (std::size_t m = 0; m < 2; ++m) {
        EXPECT_EQ(lines[4 * m], "vibration " + std::to_string(m + 1));
        for (std::size_t a = 0; a < 3; ++a) {
            std::istringstream words(lines[4 * m + 1 + a]);
            Cartesian d{};
            words >> d[0] >> d[1] >> d[2];
            back[m].push_back(d);
        }
    }
    for (std::size_t i = 0; i < 2; ++i) {
        for (std::size_t j = 0; j < 2; ++j) {
            // Since q = sqrt(m) d, the sum of m d_i d_j equals q_i . q_j, which was made 1 for
            // equal modes and vanishes for the two different stretches.
            double dot = 0.0;
            for (std::size_t a = 0; a < 3; ++a)
                for (std::size_t k = 0; k < 3; ++k) dot += masses[a] * back[i][a][k] * back[j][a][k];
            EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-8);
        }
        double momentum = 0.0;
        // For the antisymmetric stretch the terms are proportional to mO - 2 mO + mO = 0. The x
        // component suffices, as both modes move along x.
        for (std::size_t a = 0; a < 3; ++a) momentum += masses[a] * back[i][a][0];
        EXPECT_NEAR(momentum, 0.0, 1e-8);
    }
}

}  // namespace
}  // namespace quorb
