// Damaged, truncated and hostile decks: every run ends with a JobStop or
// normally, never with a crash or another exception.  Runs under the
// sanitizers in CI, so the case counts are kept small.

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "driver/deck_runs.h"

namespace quorb {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing_support::deck;

// Gives the tests below one shared verdict on a run, so that a deck counts as failed only when
// something other than a JobStop escapes from the job.
class DeckRobustness : public ::testing::Test {
protected:
    // Runs the deck; true when it ended normally or with a JobStop.
    bool endsCleanly(std::string_view text) {
        // A fresh Job for each deck, so that nothing a damaged deck left behind reaches the next
        // run.
        Job job;
        try {
            // Runs through to the finished stage, so a deck that survives the reader also meets
            // the later steps. A JobStop is an expected end: its handler is empty and control
            // falls through to the return of true. That handler has to stay ahead of the one for
            // std::exception, which would otherwise take a JobStop derived from it.
            testing::buildJob(job, text, testing::JobStage::finished);
        } catch (const JobStop&) {
        } catch (const std::exception& e) {
            // ADD_FAILURE records the failure and carries on, which an ASSERT macro cannot do in a
            // function that returns bool. The deck goes into the message because a generated one
            // exists nowhere else.
            ADD_FAILURE() << "exception " << e.what() << " on deck:\n" << text;
            return false;
        } catch (...) {
            ADD_FAILURE() << "unknown exception on deck:\n" << text;
            return false;
        }
        return true;
    }
};

// The order matters: EveryPrefixOfValidDecks picks decks 0 and 3 by index for its byte-by-byte
// cuts. Deck 3 marks two coordinates with -1 and gives STEP1 and STEP2; deck 4 has one such mark,
// a translation vector and path points separated by a comma, a tab and a line end.
std::vector<std::string> validDecks() {
    return {
        readText(fs::path(QUORB_EXAMPLES) / "ethanol.dat"),
        readText(fs::path(QUORB_TEST_DATA) / "reference/decks/benzene.PM3.dat"),
        readText(fs::path(QUORB_TEST_DATA) / "reference/decks/water.AM1.dat"),
        " ECHO 0SCF STEP1=0.1 STEP2=5\n grid\n\n O 0 0 0 0 0 0 0 0 0\n H 0.96 -1 0 0 0 0 1 0 0\n"
        " H 0.96 1 104.5 -1 0 0 1 2 0\n\n1 2\n",
        " XYZ 0SCF T=2H\n path and a cell\n\n H 0 0 0 0 0 0 0 0 0\n H 0.74 -1 0 0 0 0 1 0 0\n"
        " TV 2.5 1 60 0 0 0 1 2 0\n\n 0.8, 0.9\t1.0\n 1.1\n",
    };
}

TEST_F(DeckRobustness, EveryPrefixOfValidDecks) {
    const std::vector<std::string> decks = validDecks();
    for (std::size_t d = 0; d < decks.size(); ++d) {
        const std::string& text = decks[d];
        // An empty deck would yield just the empty prefix and pass without testing anything.
        ASSERT_FALSE(text.empty()) << "deck " << d;
        // Cuts just before each line end, after a first run on the empty text. For "ab\ncd\n" the
        // variable end takes the values 0, 2 and 5.
        for (std::size_t end = 0; end <= text.size(); end = text.find('\n', end + 1)) {
            ASSERT_TRUE(endsCleanly(text.substr(0, end))) << "deck " << d << " lines up to byte " << end;
            if (end == std::string::npos) break;
        }
        // Cutting at every byte also splits words and numbers in the middle. Each cut costs a
        // whole run, so two decks get this treatment; the last cut is the complete deck.
        if (d == 0 || d == 3) {
            for (std::size_t n = 0; n <= text.size(); ++n) {
                ASSERT_TRUE(endsCleanly(text.substr(0, n))) << "deck " << d << " first " << n << " bytes";
            }
        }
    }
}

TEST_F(DeckRobustness, RandomBytesAndRandomTokens) {
    // The fixed seed repeats the same decks from run to run. The standard leaves the algorithm of
    // uniform_int_distribution open, so another standard library may draw different ones. Both
    // loops share this generator: changing the first one also changes the token decks of the
    // second.
    std::mt19937 random(20240611);
    for (int k = 0; k < 60; ++k) {
        std::string text(std::uniform_int_distribution<int>(0, 1500)(random), ' ');
        // Draws int values because uniform_int_distribution is not defined for char. The range
        // takes in the null byte, line ends and bytes above 127.
        for (char& c : text) c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
        ASSERT_TRUE(endsCleanly(text)) << "random bytes " << k;
    }
    // Deck-shaped text from words the reader knows, so that the deeper steps run.
    const std::vector<std::string> words = {
        "0SCF", "XYZ", "SYM", "STEP1", "NLLSQ", "SIGMA", "ECHO", "NOXYZ", "1SCF", "GRAD", "DRC", "VELO", "T=5M",
        "C", "H", "O", "XX", "TV", "N", "-", "cl", "H2.014", "0", "1", "-1", "2", "3", "4", "5", "7", "19", "86",
        "1.1", "109.5", "180", "0.0", "-3", "1e308", "1e999", "-1e400", "nan", "inf", "1d+99999", ",", "\t",
        "99999999999999999999", ".", "-.", "E", "="};
    for (int k = 0; k < 400; ++k) {
        std::string text;
        const int lines = std::uniform_int_distribution<int>(1, 14)(random);
        for (int line = 0; line < lines; ++line) {
            // An atom record with its element, three values with flags and three reference numbers
            // has 10 words, so 11 can overfill it. A count of 0 leaves a blank line, which can end
            // a section of the deck early.
            const int count = std::uniform_int_distribution<int>(0, 11)(random);
            for (int w = 0; w < count; ++w) {
                text += ' ';
                // Both bounds of the distribution are included, hence the size less one.
                text += words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(random)];
            }
            text += '\n';
        }
        ASSERT_TRUE(endsCleanly(text)) << "token deck " << k;
    }
}

TEST_F(DeckRobustness, LongLinesHugeValuesAndTooManyAtoms) {
    const std::string water = std::string(testing_support::waterGeometry);
    std::vector<std::string> decks = {
        std::string(100000, 'A') + "\n" + std::string(5000, 'b') + "\n\n" + water,
        " 0SCF\n t\n t\n O" + std::string(20000, ' ') + "1\n" + water,
        " 0SCF\n t\n t\n O 1e308 1 1e308 1 1e308 1 1 2 3\n H 1e999 1 -1e999 1 nan 1 1 0 0\n",
        " 0SCF\n t\n t\n O 0 0 0 0 0 0 0 0 0\n H inf 1 0 0 0 0 99999999999 0 0\n H 1 1 1e300 1 0 0 1 2 0\n",
        " 0SCF T=1e308H DUMP=-1e999D\n t\n t\n" + water,
        " 0SCF\n t\n t\n O 0 0 0 0 0 0 0 0 0\n H 0.96 -1 0 0 0 0 1 0 0\n H 0.96 1 104.5 1 0 0 1 2 0\n\n"
        " 1e308 -1e308 nan 1e999\n",
        " SYM 0SCF\n t\n t\n" + water + "\n 99999999999 1 3\n 2 1 -5\n 2 99999999999 3\n",
        " 0SCF XYZ\n t\n t\n C 1e200 1 1e200 1 1e200 1\n C -1e200 1 0 1 0 1\n C 0 1 1e200 1 0 1\n"
        " C 0 1 0 1 -1e200 1\n",
    };
    std::string tooMany = " 0SCF\n t\n t\n";
    std::string most = tooMany;
    // The two decks differ in the last atom alone: tooMany receives 87, most the first 86.
    for (int i = 0; i < 87; ++i) {
        // The step of 1.1 in x keeps all atoms apart. For i = 4 the record holds 4.4, 0.7 and 1.2,
        // each followed by the flag 1.
        const std::string atom = " H " + std::to_string(1.1 * i) + " 1 " + std::to_string(0.7 * (i % 3)) + " 1 " +
                                 std::to_string(0.3 * (i % 5)) + " 1\n";
        tooMany += atom;
        if (i < 86) most += atom;
    }
    decks.push_back(tooMany);
    decks.push_back(most);
    // Swaps the first five characters for a keyword line with XYZ and leaves titles and atoms as
    // they are.
    decks.push_back(" 0SCF XYZ" + most.substr(std::string(" 0SCF").size()));
    // EXPECT instead of ASSERT lets the remaining decks run after a failure. Index 8 is the deck
    // with 87 atoms, 9 and 10 are those with 86.
    for (std::size_t k = 0; k < decks.size(); ++k) EXPECT_TRUE(endsCleanly(decks[k])) << "deck " << k;
}

// Decks that once ended normally with a NaN, an empty calculation or an
// impossible mass: each stops with exit status 1 and says why, and no report
// shows a number that is not finite.
TEST(DeckRobustnessResults, ValuesThatAreNotFiniteAndEmptyMoleculesStopTheJob) {
    struct Case {
        const char* name;
        std::string deckText;
        std::string message;
    };
    // 1e999999 lies far beyond the largest double, about 1.8e308. It is the first value of the
    // second atom, which is what the expected message names.
    const std::string badBond =
        " O  0.000 0  0.0 0  0.0 0  0 0 0\n H  1e999999 1  0.0 0  0.0 0  1 0 0\n"
        " H  0.96 1  104.5 1  0.0 0  1 2 0\n";
    // The dummy atom lies on top of the oxygen, so the direction from atom 1 to atom 2 has no
    // length. Atom 4 needs it for both its angle and its dihedral.
    const std::string dummyAtZero =
        " O  0.00 0  0.0 0  0.0 0  0 0 0\n XX 0.00 0  0.0 0  0.0 0  1 0 0\n"
        " H  0.96 1  104.5 1  0.0 0  1 2 0\n H  0.96 1  104.5 1  180.0 0  1 2 3\n";
    // The same zero distance between atoms 1 and 2, this time with a real hydrogen and a bond
    // length marked for optimisation.
    const std::string ammoniaZeroBond =
        " N  0.00 0  0.0 0  0.0 0  0 0 0\n H  0.00 1  0.0 0  0.0 0  1 0 0\n"
        " H  1.01 1  106.0 1  0.0 0  1 2 0\n H  1.01 1  106.0 1  120.0 1  1 2 3\n";
    const std::string bondNotFinite = "  GEOMETRY VALUE 1 OF ATOM   2 IS NOT A FINITE NUMBER";
    const std::string coordinatesNotFinite = "          THE CARTESIAN COORDINATES OF ATOM   4 ARE NOT FINITE NUMBERS";
    const std::string noAtoms = "          NO ATOMS FOUND IN THE INPUT DECK";
    const std::vector<Case> cases = {
        {"infinite bond, single point", deck(" 1SCF", badBond), bondNotFinite},
        {"infinite bond, optimisation", deck(" AM1", badBond), bondNotFinite},
        {"zero bond to a dummy atom", deck(" 1SCF", dummyAtZero), coordinatesNotFinite},
        {"zero bond with GEO-OK", deck(" 1SCF GEO-OK", ammoniaZeroBond), coordinatesNotFinite},
        {"zero bond with GEO-OK, optimisation", deck(" GEO-OK", ammoniaZeroBond), coordinatesNotFinite},
        {"only dummy atoms", deck(" 1SCF", " XX 0 0 0 0 0 0 0 0 0\n XX 1.0 0 0 0 0 0 1 0 0\n"), noAtoms},
        {"a dummy and a translation vector", deck(" 1SCF", " XX 0 0 0 0 0 0 0 0 0\n TV 2.5 0 0 0 0 0 1 0 0\n"),
         noAtoms},
        // A lone point charge brings one electron and no orbital to hold it.
        {"only a point charge", deck(" 1SCF", " + 0 0 0 0 0 0 0 0 0\n"),
         "          A CHARGE OF   0 LEAVES   1 ELECTRONS; THE   0 ORBITALS HOLD 0 TO   0"},
        {"only a point charge, its electron removed", deck(" 1SCF CHARGE=1", " + 0 0 0 0 0 0 0 0 0\n"),
         "          THE DIPOLE MOMENT IS NOT A FINITE NUMBER"},
        {"zero isotopic mass", deck(" 1SCF", " O 0 0 0 0 0 0 0 0 0\n H0.0 0.96 0 0 0 0 0 1 0 0\n"),
         "  ISOTOPIC MASS OF ATOM   2 IS NOT A POSITIVE NUMBER: (H0.0)"},
        {"negative isotopic mass", deck(" 1SCF", " Cl-35 0 0 0 0 0 0 0 0 0\n H 1.3 0 0 0 0 0 1 0 0\n"),
         "  ISOTOPIC MASS OF ATOM   1 IS NOT A POSITIVE NUMBER: (CL-35)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::DeckRun run = testing_support::runDeck(c.deckText);
        // A job that ended normally leaves stopStatus empty, and an empty optional compares
        // unequal to the status, so that case fails here too.
        EXPECT_EQ(run.stopStatus, ExitStatus::jobError) << run.report;
        // The added line end ties the message to the end of its line, so a longer line that merely
        // begins alike does not match.
        EXPECT_NE(run.stopMessage.find(c.message + "\n"), std::string::npos) << run.stopMessage;
        EXPECT_NE(run.report.find(c.message + "\n"), std::string::npos);
        for (const char* notANumber : {"NaN", "Inf"}) EXPECT_EQ(run.report.find(notANumber), std::string::npos);
    }
}

}  // namespace
}  // namespace quorb
