// The energy partition adds up to the SCF's total energy, term by term and
// as printed.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/job.h"
#include "report/energy_partition.h"
#include "report/report_fixtures.h"

namespace quorb {
namespace {

// Replaces the first line of a reference deck and keeps its newline, so the title and geometry
// follow unchanged. The old keywords are lost entirely, including the method: the methane deck
// with " MINDO 1SCF" runs as MINDO whatever its file name says.
std::string deckWithKeywords(const std::string& name, const std::string& keywords) {
    std::string deck = testing::referenceDeck(name);
    deck.replace(0, deck.find('\n'), keywords);
    return deck;
}

// The deck supplies the molecule and the keywords the method and spin treatment, so one geometry
// can be used for several calculations.
struct PartitionCase {
    std::string deck, keywords;
};

class EnergyPartitionSum : public ::testing::TestWithParam<PartitionCase> {};

// ETOT = electronic energy + core-core repulsion, and every matrix element
// of the total is its components' sum.
TEST_P(EnergyPartitionSum, AddsUpToTheTotalEnergy) {
    Job job;
    // Comes before the evaluation, which works with the job's files.
    testing::useScratchFiles(job);
    testing::evaluateDeck(job, deckWithKeywords(GetParam().deck, GetParam().keywords));
    const EnergyPartition e = partitionEnergy(job.setup, job.state);
    // The two sums together must reproduce the SCF energy, so a term that is left out or counted
    // twice shows up here even when the matrix elements agree with one another.
    EXPECT_NEAR(e.oneCentreSum + e.twoCentreSum, job.state.electronicEnergy + job.state.core.coreRepulsion, 1.0e-6);
    const int atoms = job.setup.basis.realAtomCount;
    // The diagonal holds the one-centre terms of an atom and the elements below it the two-centre
    // terms. Running b up to a visits each pair once.
    for (int a = 0; a < atoms; ++a) {
        EXPECT_NEAR(e.total(a, a), e.oneElectron[a] + e.twoElectron[a], 1.0e-12);
        for (int b = 0; b < a; ++b) {
            EXPECT_NEAR(e.resonancePlusExchange(a, b), e.resonance(a, b) + e.exchange(a, b), 1.0e-12);
            EXPECT_NEAR(e.coulomb(a, b), e.electronRepulsion(a, b) + e.nuclearAttraction(a, b) + e.nuclearRepulsion(a, b),
                        1.0e-12);
            EXPECT_NEAR(e.total(a, b), e.resonancePlusExchange(a, b) + e.coulomb(a, b), 1.0e-12);
            EXPECT_LT(e.exchange(a, b), 1.0e-12);  // exchange only ever lowers the energy
        }
    }
}

// Covers four methods for closed shells and adds a doublet and a triplet with separate alpha and
// beta densities, where exchange has to be summed over both spins.
INSTANTIATE_TEST_SUITE_P(Methods, EnergyPartitionSum,
                         ::testing::Values(PartitionCase{"water.MNDO.dat", " 1SCF"},
                                           PartitionCase{"formaldehyde.AM1.dat", " AM1 1SCF"},
                                           PartitionCase{"ethylene.PM3.dat", " PM3 1SCF"},
                                           PartitionCase{"methane.MNDO.dat", " MINDO 1SCF"},
                                           PartitionCase{"methyl_radical.MNDO.dat", " 1SCF UHF"},
                                           PartitionCase{"water.AM1.dat", " AM1 1SCF UHF TRIPLET"}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // differ within the suite. The part before the first point is joined
                             // to the keywords, so the first case becomes water_1SCF, and the two
                             // water cases remain distinct through their keywords.
                             std::string name = info.param.deck.substr(0, info.param.deck.find('.')) + info.param.keywords;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// H2: the one-centre two-electron energy of each atom is the s term alone,
// GSS (P_ss^2 - Pa_ss^2 - Pb_ss^2) / 2 = GSS / 4 with one electron per atom.
TEST(EnergyPartition, HydrogenMoleculeHasOnlyTheSsTerm) {
    Job job;
    testing::useScratchFiles(job);
    testing::evaluateDeck(job, deckWithKeywords("hydrogen.MNDO.dat", " 1SCF"));
    const EnergyPartition e = partitionEnergy(job.setup, job.state);
    // Fatal, because the two atoms are indexed below.
    ASSERT_EQ(e.total.order, 2u);
    // The parameters are indexed by atomic number, so 1 is hydrogen.
    const double GSS = job.setup.parameters.GSS[1];
    // With P_ss = 1 and half an electron of each spin the bracket is 1 - 1/4 - 1/4 = 1/2, and half
    // of it gives the factor 0.25.
    EXPECT_NEAR(e.twoElectron[0], 0.25 * GSS, 1.0e-9);
    EXPECT_NEAR(e.twoElectron[1], 0.25 * GSS, 1.0e-9);
}

double printedValue(const std::string& report, const std::string& label) {
    // Characters with a meaning in regular expressions are escaped, so "(EONE + ETWO)" is matched
    // literally. Only spaces may stand between label and number. That is why " RESONANCE ENERGY"
    // does not pick up the combined line, where a colon follows the same words.
    const std::regex line(std::regex_replace(label, std::regex(R"([\[\]()+*.])"), R"(\$&)") + R"( *(-?[0-9]+\.[0-9]+) EV)");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(report, m, line)) << label;
    // Without a match there is no captured group, and 0.0 is returned after the failure has been
    // recorded.
    return m.size() > 1 ? std::stod(m[1]) : 0.0;
}

// The printed summary: its sums add up to the printed digits and to the
// report's own energies.
TEST(EnergyPartition, PrintedSummaryAddsUp) {
    Job job;
    testing::useScratchFiles(job);
    double heat = 0.0;
    const std::string report = testing::reportOf(job, deckWithKeywords("formic_acid.AM1.dat", " AM1 1SCF ENPART"), heat);
    ASSERT_NE(report.find("TOTAL ENERGY PARTITIONING IN AM1"), std::string::npos);
    const double e1 = printedValue(report, " ELECTRON-NUCLEAR  (ONE-ELECTRON)");
    const double e2 = printedValue(report, " ELECTRON-ELECTRON (TWO-ELECTRON)");
    const double eOne = printedValue(report, " TOTAL OF ONE-CENTER TERMS");
    const double resonance = printedValue(report, " RESONANCE ENERGY");
    const double exchange = printedValue(report, " EXCHANGE ENERGY");
    const double both = printedValue(report, " EXCHANGE + RESONANCE ENERGY:");
    const double ee = printedValue(report, " ELECTRON-ELECTRON REPULSION");
    const double en = printedValue(report, " ELECTRON-NUCLEAR ATTRACTION");
    const double nn = printedValue(report, " NUCLEAR-NUCLEAR REPULSION");
    const double coulomb = printedValue(report, " TOTAL ELECTROSTATIC INTERACTION");
    const double eTwo = printedValue(report, " GRAND TOTAL OF TWO-CENTER TERMS");
    const double total = printedValue(report, " ETOT (EONE + ETWO)");
    EXPECT_NEAR(eOne, e1 + e2, 2.0e-4);
    EXPECT_NEAR(both, resonance + exchange, 2.0e-4);
    // Three rounded terms and a rounded sum take part here, hence a wider limit than for the sums
    // of two.
    EXPECT_NEAR(coulomb, ee + en + nn, 3.0e-4);
    EXPECT_NEAR(eTwo, both + coulomb, 2.0e-4);
    EXPECT_NEAR(total, eOne + eTwo, 2.0e-4);
    // Ties the printed table to the job's own energies; the checks above would also hold for a
    // table that is consistent but wrong as a whole.
    EXPECT_NEAR(nn, job.state.core.coreRepulsion, 1.0e-4);
    EXPECT_NEAR(total, job.state.electronicEnergy + job.state.core.coreRepulsion, 1.0e-4);
}

}  // namespace
}  // namespace quorb
