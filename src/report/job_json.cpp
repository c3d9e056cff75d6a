/*
 * Builds the job's JSON document in two stages. Program, outcome, deck lines and atoms are written
 * first; energies, orbitals, charges, path and vibrations follow only if the outcome says results
 * were reached. The small helpers each turn one part of the state into a Json value, and
 * formatJobJson puts these under their keys. Keys keep the order in which they are assigned,
 * because the type is ordered_json, so moving a statement moves its key in the file.
 */
#include "report/job_json.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/calculation_state.h"
#include "common/job_setup.h"
#include "common/results.h"
#include "energy/cartesian_derivatives.h"
#include "geometry/coordinates.h"
#include "geometry/element_symbols.h"
#include "geometry/symmetry.h"
#include "energy/atomic_populations.h"
#include "report/dipole_moment.h"
#include "report/final_report.h"
#include "report/frame_results.h"
#include "report/report_texts.h"

namespace quorb {

namespace {

using Json = nlohmann::ordered_json;

// Cuts blanks only, not tabs or line ends. An all-blank text is caught first, because substr must
// not be given npos as its start. " AB C " has begin 1 and end 4, which gives the four characters
// "AB C".
std::string trimmed(std::string_view text) {
    const auto begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(' ');
    return std::string(text.substr(begin, end - begin + 1));
}

// Without a default label a compiler can warn about an enumerator that has no case; mndo leaves
// the switch and shares the final return.
std::string methodName(Hamiltonian method) {
    switch (method) {
        case Hamiltonian::mindo3: return "MINDO/3";
        case Hamiltonian::am1: return "AM1";
        case Hamiltonian::pm3: return "PM3";
        case Hamiltonian::mndo: break;
    }
    return "MNDO";
}

// JSON has no infinities or NaN: such a value is written as null.
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Each position becomes an inner array [x, y, z]. Starting from Json::array() makes an empty list
// come out as [] and not as null.
Json vectors(const std::vector<Cartesian>& values) {
    Json list = Json::array();
    for (const Cartesian& v : values) list.push_back({number(v[0]), number(v[1]), number(v[2])});
    return list;
}

Json numbers(const std::vector<double>& values) {
    Json list = Json::array();
    for (double v : values) list.push_back(number(v));
    return list;
}

// Reason 0 reads slot 7 of the message table. A negative reason turns into a huge unsigned index,
// fails the bound check and gives an empty string, as does one past the end.
std::string termination(int exitReason) {
    const std::size_t k = static_cast<std::size_t>(exitReason == 0 ? 7 : exitReason);
    return k < terminationMessages.size() ? trimmed(terminationMessages[k]) : std::string();
}

// Energies, occupations and the frontier levels (1-based) of one spin.
Json orbitalSet(const std::vector<double>& energies, const std::vector<double>& occupations) {
    Json set;
    set["energies_ev"] = numbers(energies);
    set["occupations"] = numbers(occupations);
    // The last occupied level wins, so occupations 2, 2, 1, 0 give homo 3 and lumo 4. With nothing
    // occupied homo stays 0, its keys are left out and lumo is 1; with every level occupied the
    // lumo keys are left out. The energies must reach at least as far as the highest occupied
    // level.
    int homo = 0;
    for (std::size_t i = 0; i < occupations.size(); ++i)
        if (occupations[i] > 0.0) homo = static_cast<int>(i) + 1;
    if (homo > 0) {
        set["homo"] = homo;
        set["homo_ev"] = number(energies[static_cast<std::size_t>(homo - 1)]);
    }
    if (static_cast<std::size_t>(homo) < energies.size()) {
        set["lumo"] = homo + 1;
        set["lumo_ev"] = number(energies[static_cast<std::size_t>(homo)]);
    }
    return set;
}

Json orbitals(const JobSetup& setup, const CalculationState& state) {
    const MoleculeBasis& b = setup.basis;
    const std::size_t n = static_cast<std::size_t>(b.orbitalTotal);
    Json result;
    std::vector<double> alpha(n, 0.0), beta(n, 0.0);
    if (b.uhf) {
        // Each spin fills its levels from the bottom with one electron each, relying on the
        // eigenvalues being in ascending order.
        for (std::size_t i = 0; i < n; ++i) {
            alpha[i] = static_cast<int>(i) < b.alphaElectrons ? 1.0 : 0.0;
            beta[i] = static_cast<int>(i) < b.betaElectrons ? 1.0 : 0.0;
        }
        result["alpha"] = orbitalSet(state.orbitals.EIGS, alpha);
        result["beta"] = orbitalSet(state.orbitals.betaEigenvalues, beta);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const int level = static_cast<int>(i) + 1;
            // With closedLevels 3, lastOpenLevel 4 and openOccupancy 1 the occupations are 2, 2,
            // 2, 1, 0 and so on.
            alpha[i] = level <= b.closedLevels ? 2.0 : level <= b.lastOpenLevel ? b.openOccupancy : 0.0;
        }
        result["alpha"] = orbitalSet(state.orbitals.EIGS, alpha);
    }
    return result;
}

// Unrestricted: 5 alpha and 4 beta electrons give |5 - 4| + 1 = 2. Restricted: the open electrons
// are occupancy times open levels, rounded because a fractional occupancy such as 1/3 over three
// levels need not multiply to exactly 1.
int multiplicity(const MoleculeBasis& b) {
    if (b.uhf) return std::abs(b.alphaElectrons - b.betaElectrons) + 1;
    const int openElectrons = static_cast<int>(std::lround(b.openOccupancy * (b.lastOpenLevel - b.closedLevels)));
    return openElectrons == 1 ? 2 : 1;
}

// The real atoms of the geometry as read: element numbers in input order.
std::vector<int> realElements(const GeometryTable& geometry) {
    std::vector<int> elements;
    for (const GeometryAtom& atom : geometry.atoms)
        if (atom.element != dummyElement && atom.element != translationVectorElement)
            elements.push_back(atom.element);
    return elements;
}

Json atoms(const std::vector<int>& elements, const GeometryTable& geometry) {
    Json symbols = Json::array(), numbersOf = Json::array();
    for (int element : elements) {
        symbols.push_back(trimmed(printingSymbol(element)));
        numbersOf.push_back(element);
    }
    Json result;
    result["symbols"] = symbols;
    result["atomic_numbers"] = numbersOf;
    // The shorter of the two lengths limits the copy, so a mass list with fewer entries than atoms
    // is not read past its end.
    std::vector<double> masses(geometry.atomicMass.begin(),
                               geometry.atomicMass.begin() +
                                   static_cast<std::ptrdiff_t>(std::min(elements.size(), geometry.atomicMass.size())));
    result["masses_amu"] = numbers(masses);
    return result;
}

// A braced list whose members are all pairs starting with a string becomes a JSON object, so each
// step is one object with three keys.
Json history(const std::vector<OptimizationStep>& steps) {
    Json list = Json::array();
    for (const OptimizationStep& s : steps)
        list.push_back({{"cycle", s.cycle},
                        {"heat_of_formation_kcal_mol", number(s.heatOfFormation)},
                        {"gradient_norm", number(s.gradientNorm)}});
    return list;
}

// The genuine vibrations (the first entries of the lists; the rest are
// the translations and rotations).
Json vibrationsJson(const VibrationResults& v, const JobSetup& setup) {
    // A negative count is raised to zero before the conversion, which would otherwise turn it into
    // a huge unsigned number.
    const std::size_t count = static_cast<std::size_t>(std::max(v.genuineVibrationCount, 0));
    const std::size_t coordinates = 3 * v.coordinates.size();
    // Cuts a list to the genuine vibrations, or copies all of it when it is shorter than that.
    const auto first = [count](const std::vector<double>& values) {
        return std::vector<double>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(count, values.size())));
    };
    Json result;
    result["frequencies_cm1"] = numbers(first(v.frequencies));
    Json modes = Json::array();
    // The modes lie end to end, one value per coordinate. For 3 atoms a mode has 9 values, so k =
    // 1 covers 9 to 17; the bound stops the loop before a mode that is not completely stored.
    for (std::size_t k = 0; k < count && (k + 1) * coordinates <= v.massWeightedModes.size(); ++k) {
        const auto from = v.massWeightedModes.begin() + static_cast<std::ptrdiff_t>(k * coordinates);
        modes.push_back(vectors(modeInDeckFrame(setup, std::vector<double>(from, from + static_cast<std::ptrdiff_t>(coordinates)))));
    }
    result["normal_modes_mass_weighted"] = modes;
    result["reduced_masses_amu"] = numbers(first(v.reducedMasses));
    result["force_constants_mdyn_angstrom"] = numbers(first(v.forceConstants));
    // The key is left out when no intensities were computed, so a reader can tell that from
    // intensities of zero.
    if (!v.infraredIntensities.empty()) result["intensities_km_mol"] = numbers(first(v.infraredIntensities));
    result["zero_point_energy_kcal_mol"] = number(v.zeroPointEnergy);
    if (v.thermo) {
        Json rows = Json::array();
        for (const ThermoRow& row : v.thermo->rows)
            rows.push_back({{"temperature_k", row.temperatureK},
                            {"heat_of_formation_kcal_mol", number(row.heatOfFormation)},
                            {"enthalpy_cal_mol", number(row.total.enthalpy)},
                            {"heat_capacity_cal_k_mol", number(row.total.heatCapacity)},
                            {"entropy_cal_k_mol", number(row.total.entropy)}});
        result["thermochemistry"] = {
            {"symmetry_number", number(v.thermo->symmetryNumber)}, {"linear", v.thermo->linear}, {"temperatures", rows}};
    }
    return result;
}

}  // namespace

// Reads its arguments without changing them and returns the text; writing it to a file is left to
// the caller.
std::string formatJobJson(const JobSetup& setup, const CalculationState& state, const Results& results,
                          const JobOutcome& outcome, const VibrationResults* vibrations) {
    Json doc;
    doc["schema"] = "quorb-job-1";
    doc["program"] = {{"name", "quorb"}, {"version", programVersion}};
    doc["exit_status"] = outcome.exitStatus;
    if (!outcome.message.empty()) doc["message"] = trimmed(outcome.message);
    doc["keywords"] = trimmed(setup.keywords.text);
    // Two plain strings make an array here, not an object, because neither is itself a key and
    // value pair.
    doc["titles"] = {trimmed(setup.firstTitle), trimmed(setup.secondTitle)};
    doc["method"] = methodName(setup.settings.method);

    // The atoms come from the geometry and not from the results, so a job that stopped early can
    // still list them.
    const std::vector<int> elements = realElements(state.geometry);
    if (!elements.empty()) doc["atoms"] = atoms(elements, state.geometry);
    doc["frame"] = setup.deckPositions.empty() ? "report" : "deck";
    if (!setup.deckPositions.empty()) doc["deck_coordinates_angstrom"] = vectors(setup.deckPositions);
    doc["results"] = outcome.reachedResults;
    // Nothing above reads `results`, so a job that stopped early may pass it unfilled; keep
    // statements that use it below this return.
    if (!outcome.reachedResults) return doc.dump(2) + "\n";

    const MoleculeBasis& b = setup.basis;
    doc["charge"] = systemCharge(setup);
    doc["multiplicity"] = multiplicity(b);
    doc["unrestricted"] = b.uhf;
    doc["termination"] = termination(results.exitReason);
    doc["scf_converged"] = results.scfStatus != 2;
    doc["scf_count"] = results.scfCount;

    const FrameResults frame = frameResults(setup, state);
    doc["coordinates_angstrom"] = vectors(frame.positions);
    if (state.translations.count > 0) {
        std::vector<Cartesian> cell;
        // Translation vectors are differences between points, so they are rotated like the dipole
        // and not passed through apply as positions are.
        for (int k = 0; k < state.translations.count; ++k)
            cell.push_back(setup.deckFrame.rotate(state.translations.vectors[static_cast<std::size_t>(k)]));
        doc["translation_vectors_angstrom"] = vectors(cell);
    }
    doc["heat_of_formation_kcal_mol"] = number(results.heatOfFormation);
    // The total is the sum of the other two entries: electronic -1000 and core repulsion 400 give
    // -600.
    doc["energies_ev"] = {{"total", number(results.electronicEnergy + state.core.coreRepulsion)},
                          {"electronic", number(results.electronicEnergy)},
                          {"core_repulsion", number(state.core.coreRepulsion)}};
    doc["ionization_potential_ev"] = number(ionizationPotential(setup, state));
    if (b.orbitalTotal > 0) doc["orbitals"] = orbitals(setup, state);

    // One set of populations serves both keys, so the net charges and electron populations agree
    // with each other.
    const std::vector<double> populations = atomicPopulations(b, state.density.P);
    doc["net_charges"] = numbers(netAtomicCharges(b, setup.parameters, populations));
    doc["electron_populations"] = numbers(populations);
    doc["dipole_debye"] = {{"vector", {number(frame.dipole[0]), number(frame.dipole[1]), number(frame.dipole[2])}},
                           {"total", number(frame.dipoleTotal)}};

    if (!results.path.empty()) {
        Json points = Json::array();
        for (const PathPointResult& p : results.path) {
            Json point = {{"coordinate", number(p.coordinate)}, {"heat_of_formation_kcal_mol", number(p.heatOfFormation)}};
            // Only a point that has a second coordinate gets this key; the dereference needs the
            // test before it.
            if (p.secondCoordinate) point["second_coordinate"] = number(*p.secondCoordinate);
            points.push_back(point);
        }
        doc["path"] = points;
    }
    doc["gradient_norm"] = number(results.GNORM);
    // The norm above is written in either case, but the vector only when frameResults could
    // compute it, which excludes periodic systems and jobs without variables.
    if (!frame.gradient.empty()) doc["gradient_kcal_mol_angstrom"] = vectors(frame.gradient);
    if (!state.history.empty()) doc["optimization"] = {{"cycles", history(state.history)}};
    if (vibrations != nullptr) doc["vibrations"] = vibrationsJson(*vibrations, setup);
    return doc.dump(2) + "\n";
}

}  // namespace quorb
