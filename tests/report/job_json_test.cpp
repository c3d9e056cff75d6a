// The results file: coordinates, gradient and dipole in the deck's own
// frame, checked against the deck, finite differences of the heat and the
// rotation of the molecule.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/job_json.h"
#include "support/deck_job.h"
#include "support/xyz_file.h"

namespace quorb {
namespace {

using Json = nlohmann::json;
using testing::XyzAtom;
using testing::cartesianRecordsDeck;
const std::vector<testing::XyzAtom>& formaldehyde = testing::distortedFormaldehyde;

Json resultsOfDeck(const std::string& deck, std::string tag = "") {
    auto job = std::make_unique<Job>();
    testing::useScratchFiles(*job, tag);
    testing::buildJob(*job, deck, testing::JobStage::finished);
    return Json::parse(formatJobJson(job->setup, job->state, job->results, JobOutcome{0, "", job->results.reported},
                                     nullptr));
}

Cartesian vectorAt(const Json& list, std::size_t a) {
    return {list[a][0].get<double>(), list[a][1].get<double>(), list[a][2].get<double>()};
}

// The turn of movedAndTurned, without its shift.
Cartesian turned(const Cartesian& v) {
    const Cartesian moved = testing::movedAndTurned({{"X", v}})[0].position;
    const Cartesian origin = testing::movedAndTurned({{"X", {0.0, 0.0, 0.0}}})[0].position;
    return {moved[0] - origin[0], moved[1] - origin[1], moved[2] - origin[2]};
}

// Whatever frame the calculation works in (internal coordinates rebuilt,
// or " XYZ" centred), the file gives back the deck's own coordinates.
TEST(JobJson, CartesianDecksComeBackInTheirOwnFrame) {
    const std::vector<XyzAtom> water = {{"O", {0.0, 0.0, 0.0}}, {"H", {0.97, 0.0, 0.0}}, {"H", {-0.25, 0.93, 0.0}}};
    const std::vector<XyzAtom> movedWater = testing::movedAndTurned(water);
    struct Case {
        std::string keywords;
        std::vector<XyzAtom> atoms;
    };
    for (const Case& c : {Case{"PM3 1SCF", formaldehyde}, Case{"PM3 1SCF GRAD XYZ", formaldehyde},
                          Case{"AM1 1SCF", movedWater}}) {
        const Json doc = resultsOfDeck(cartesianRecordsDeck(c.keywords, c.atoms));
        ASSERT_TRUE(doc["results"].get<bool>()) << c.keywords;
        EXPECT_EQ(doc["frame"], "deck");
        for (std::size_t a = 0; a < c.atoms.size(); ++a) {
            const Cartesian r = vectorAt(doc["coordinates_angstrom"], a);
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(r[k], c.atoms[a].position[k], 1e-9) << c.keywords << " atom " << a;
        }
    }
}

// dE/dx of the file against central differences of the heats of decks
// with one deck coordinate moved.
TEST(JobJson, GradientFollowsTheHeatAlongEachDeckCoordinate) {
    const Json doc = resultsOfDeck(cartesianRecordsDeck("PM3 1SCF GRAD", formaldehyde));
    ASSERT_TRUE(doc.contains("gradient_kcal_mol_angstrom"));
    const double h = 1.0e-4;
    double largest = 0.0;
    for (std::size_t a = 0; a < formaldehyde.size(); ++a)
        for (std::size_t k = 0; k < 3; ++k) {
            std::vector<XyzAtom> plus = formaldehyde, minus = formaldehyde;
            plus[a].position[k] += h;
            minus[a].position[k] -= h;
            const double heatPlus =
                resultsOfDeck(cartesianRecordsDeck("PM3 1SCF", plus), "plus")["heat_of_formation_kcal_mol"];
            const double heatMinus =
                resultsOfDeck(cartesianRecordsDeck("PM3 1SCF", minus), "minus")["heat_of_formation_kcal_mol"];
            const double numerical = (heatPlus - heatMinus) / (2.0 * h);
            const double analytic = vectorAt(doc["gradient_kcal_mol_angstrom"], a)[k];
            EXPECT_NEAR(analytic, numerical, 0.05 + 0.002 * std::abs(numerical)) << "atom " << a << " axis " << k;
            largest = std::max(largest, std::abs(analytic));
        }
    EXPECT_GT(largest, 10.0);
}

// Turning the deck turns the dipole and the gradient with it.
TEST(JobJson, DipoleAndGradientTurnWithTheDeck) {
    const Json plain = resultsOfDeck(cartesianRecordsDeck("AM1 1SCF GRAD", formaldehyde), "plain");
    const Json moved =
        resultsOfDeck(cartesianRecordsDeck("AM1 1SCF GRAD", testing::movedAndTurned(formaldehyde)), "moved");
    EXPECT_NEAR(plain["heat_of_formation_kcal_mol"].get<double>(), moved["heat_of_formation_kcal_mol"].get<double>(),
                1e-6);
    const Cartesian expectedDipole = turned({plain["dipole_debye"]["vector"][0].get<double>(),
                                             plain["dipole_debye"]["vector"][1].get<double>(),
                                             plain["dipole_debye"]["vector"][2].get<double>()});
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(moved["dipole_debye"]["vector"][k].get<double>(), expectedDipole[k], 1e-5);
    EXPECT_GT(plain["dipole_debye"]["total"].get<double>(), 1.0);
    for (std::size_t a = 0; a < formaldehyde.size(); ++a) {
        const Cartesian expected = turned(vectorAt(plain["gradient_kcal_mol_angstrom"], a));
        const Cartesian got = vectorAt(moved["gradient_kcal_mol_angstrom"], a);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[k], expected[k], 0.02) << "atom " << a;
    }
}

// An optimised Cartesian deck ends near where it started, in the deck's
// frame, while the calculation placed atom 1 at its origin; each cycle of
// the report is in the history.
TEST(JobJson, OptimisedGeometryStaysInTheDeckFrame) {
    const Json doc = resultsOfDeck(cartesianRecordsDeck("PM3", formaldehyde));
    double squares = 0.0;
    for (std::size_t a = 0; a < formaldehyde.size(); ++a) {
        const Cartesian r = vectorAt(doc["coordinates_angstrom"], a);
        for (std::size_t k = 0; k < 3; ++k) squares += std::pow(r[k] - formaldehyde[a].position[k], 2);
    }
    EXPECT_LT(std::sqrt(squares / 4.0), 0.3);  // the calculation itself works about 7 A away
    const Json& cycles = doc["optimization"]["cycles"];
    ASSERT_GE(cycles.size(), 2u);
    for (std::size_t c = 0; c < cycles.size(); ++c) EXPECT_EQ(cycles[c]["cycle"].get<int>(), static_cast<int>(c) + 1);
    EXPECT_LE(doc["heat_of_formation_kcal_mol"].get<double>(),
              cycles[0]["heat_of_formation_kcal_mol"].get<double>() + 1e-6);
    EXPECT_LT(doc["gradient_norm"].get<double>(), cycles[0]["gradient_norm"].get<double>());
}

// Internal coordinates: the report's frame, occupations that hold every
// electron and a HOMO below the LUMO.
TEST(JobJson, InternalDeckOrbitalsAndCharges) {
    const Json doc = resultsOfDeck(" MNDO 1SCF\n water\n\nO\nH 0.96\nH 0.96 0 104.5\n\n");
    EXPECT_EQ(doc["frame"], "report");
    EXPECT_FALSE(doc.contains("deck_coordinates_angstrom"));
    EXPECT_FALSE(doc.contains("gradient_kcal_mol_angstrom"));  // 1SCF without GRAD computes none
    const Json& alpha = doc["orbitals"]["alpha"];
    double electrons = 0.0;
    for (const Json& o : alpha["occupations"]) electrons += o.get<double>();
    EXPECT_DOUBLE_EQ(electrons, 8.0);
    EXPECT_EQ(alpha["homo"].get<int>(), 4);
    EXPECT_EQ(alpha["lumo"].get<int>(), 5);
    EXPECT_LT(alpha["homo_ev"].get<double>(), alpha["lumo_ev"].get<double>());
    double charge = 0.0;
    for (const Json& q : doc["net_charges"]) charge += q.get<double>();
    EXPECT_NEAR(charge, 0.0, 1e-8);
    EXPECT_NEAR(doc["ionization_potential_ev"].get<double>(), -alpha["homo_ev"].get<double>(), 1e-12);
}

}  // namespace
}  // namespace quorb
