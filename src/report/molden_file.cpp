/*
 * Builds the text of a Molden file in memory and returns it as one string; the file itself is not
 * opened here. moldenFileText drives the work: it takes positions from frameResults and appends
 * the geometry, then the orbitals if each real atom has shells, then the vibrations if they are
 * given. elementShells and appendOrbitals turn job data into plain values, which the section
 * writers only format. Positions, p coefficients and mode vectors have to share one frame, so any
 * turning is done before formatting.
 */
#include "report/molden_file.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "common/calculation_state.h"
#include "common/job_setup.h"
#include "common/physical_constants.h"
#include "geometry/element_symbols.h"
#include "integrals/gaussian_expansions.h"
#include "integrals/principal_quantum_numbers.h"
#include "report/frame_results.h"

namespace quorb {

namespace {

std::string trimmed(std::string_view text) {
    const auto begin = text.find_first_not_of(' ');
    // Text of spaces alone, or none at all, ends here; substr would throw if it were given npos as
    // its start.
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(' ');
    return std::string(text.substr(begin, end - begin + 1));
}

std::string symbolOf(int element) { return trimmed(printingSymbol(element)); }

// The arguments pass through C varargs, so each must match its conversion exactly: %zu for
// std::size_t, and a char pointer rather than a std::string for %s. Text beyond 255 characters is
// cut, but the line feed is added afterwards and so is kept.
template <typename... Values>
std::string line(const char* format, Values... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return std::string(text) + "\n";
}

// "%5zu %20.12f" and a line feed, without the cost of the C formatter: a
// file of the orbitals of 170 basis functions holds 28900 such lines.
void appendCoefficientLine(std::string& text, std::size_t index, double value) {
    char number[64];
    const auto written = std::to_chars(number, number + sizeof number, value, std::chars_format::fixed, 12);
    // The padding is done by hand because to_chars adds none: 0.5 gives 0.500000000000, 14
    // characters, so six spaces fill the 20 columns. A longer number or index is written in full
    // and widens its line, as the C format would do.
    const std::size_t length = static_cast<std::size_t>(written.ptr - number);
    char label[24];
    const auto labelEnd = std::to_chars(label, label + sizeof label, index).ptr;
    const std::size_t labelLength = static_cast<std::size_t>(labelEnd - label);
    text.append(labelLength < 5 ? 5 - labelLength : 0, ' ').append(label, labelLength).push_back(' ');
    text.append(length < 20 ? 20 - length : 0, ' ').append(number, length).push_back('\n');
}

// Principal quantum number of an element's valence shell as the overlaps
// use it, within the range of the fits.
int fitPrincipal(int element) {
    // Zero tells elementShells that there is nothing to fit, while a number above 5 uses the fit
    // of 5, so 6 becomes 5.
    const int n = overlapPrincipalQuantumNumber(element);
    return n < 1 ? 0 : n > 5 ? 5 : n;
}

// The s and p shells of the element's basis, or nothing when its Slater
// orbitals have no six-Gaussian fit (d orbitals, elements without valence
// orbitals, heavy elements).
std::vector<MoldenShell> elementShells(const JobSetup& setup, int atom) {
    const MoleculeBasis& b = setup.basis;
    const int element = b.atomElement[static_cast<std::size_t>(atom)];
    const int orbitals = b.orbitalCountOf(atom);
    const int n = fitPrincipal(element);
    // An empty result makes moldenFileText leave out the orbitals of the whole molecule, not just
    // of this atom. Only one orbital (s) or four (s and p) can be expressed here.
    if (n == 0 || element >= 54 || (orbitals != 1 && orbitals != 4)) return {};
    const auto shell = [](char type, const GaussianFit& fit, double zeta) {
        MoldenShell s;
        s.type = type;
        for (std::size_t k = 0; k < 6; ++k) {
            // The fits are for a Slater exponent of 1. Replacing r by zeta * r multiplies each
            // Gaussian exponent by zeta squared, so zeta = 2 turns 0.3 into 1.2; the coefficients
            // stay, because they belong to normalised primitives.
            s.exponents.push_back(fit.exponents[k] * zeta * zeta);
            s.coefficients.push_back(fit.coefficients[k]);
        }
        return s;
    };
    std::vector<MoldenShell> shells{shell('s', slaterSFit(n), setup.parameters.ZS[static_cast<std::size_t>(element)])};
    if (orbitals == 4) {
        // There is no 1p function, so four orbitals with n = 1 cannot be expanded and the s shell
        // already made is dropped.
        if (n < 2) return {};
        shells.push_back(shell('p', slaterPFit(n), setup.parameters.ZP[static_cast<std::size_t>(element)]));
    }
    return shells;
}

// The orbitals of one spin, p coefficients turned into the deck's frame.
void appendOrbitals(const JobSetup& setup, const std::vector<double>& C, const std::vector<double>& energies,
                    const std::vector<double>& occupations, bool beta, std::vector<MoldenOrbital>& orbitals) {
    const MoleculeBasis& b = setup.basis;
    const std::size_t n = static_cast<std::size_t>(b.orbitalTotal);
    // C holds the vectors one after another, n values each. The loop ends at the first orbital
    // that C or energies does not cover, so empty beta vectors add nothing; occupations is not
    // tested and needs an entry for each orbital taken.
    for (std::size_t m = 0; m < n && (m + 1) * n <= C.size() && m < energies.size(); ++m) {
        MoldenOrbital orbital;
        orbital.energyHartree = energies[m] / hartreeEv;
        orbital.beta = beta;
        orbital.occupation = occupations[m];
        orbital.coefficients.assign(C.begin() + static_cast<std::ptrdiff_t>(m * n),
                                    C.begin() + static_cast<std::ptrdiff_t>((m + 1) * n));
        for (int a = 0; a < b.realAtomCount; ++a) {
            if (b.orbitalCountOf(a) != 4) continue;
            // The s coefficient comes first on the atom and does not change with the frame; px, py
            // and pz follow it and turn together like a vector. All three are read before any is
            // overwritten.
            const std::size_t p = static_cast<std::size_t>(b.firstOrbital[static_cast<std::size_t>(a)]) + 1;
            const Cartesian turned = setup.deckFrame.rotate(
                {orbital.coefficients[p], orbital.coefficients[p + 1], orbital.coefficients[p + 2]});
            for (std::size_t k = 0; k < 3; ++k) orbital.coefficients[p + k] = turned[k];
        }
        orbitals.push_back(std::move(orbital));
    }
}

}  // namespace

std::string moldenGeometry(const std::string& title, const std::vector<MoldenAtom>& atoms) {
    std::string text = "[Molden Format]\n[Title]\n" + title + "\n[Atoms] Angs\n";
    for (std::size_t a = 0; a < atoms.size(); ++a) {
        const Cartesian& r = atoms[a].positionAngstrom;
        text += line("%-2s %5zu %3d %16.10f %16.10f %16.10f", symbolOf(atoms[a].element).c_str(), a + 1,
                     atoms[a].element, r[0], r[1], r[2]);
    }
    return text;
}

std::string moldenOrbitals(const std::vector<std::vector<MoldenShell>>& shells,
                           const std::vector<MoldenOrbital>& orbitals) {
    std::string text = "[GTO]\n";
    for (std::size_t a = 0; a < shells.size(); ++a) {
        text += line("%5zu 0", a + 1);
        for (const MoldenShell& s : shells[a]) {
            // After the type come the number of primitives and a scale factor of 1.00, since zeta
            // is already in the exponents.
            text += line(" %c %3zu 1.00", s.type, s.exponents.size());
            for (std::size_t k = 0; k < s.exponents.size(); ++k)
                text += line(" %22.14E %22.14E", s.exponents[k], s.coefficients[k]);
        }
        text += "\n";
    }
    text += "[MO]\n";
    // A usual coefficient line takes 5 + 1 + 20 + 1 = 27 characters, and 80 are allowed for the
    // four heading lines of an orbital. The first orbital's length stands for the others; a wrong
    // estimate costs only time or memory.
    if (!orbitals.empty()) text.reserve(text.size() + orbitals.size() * (80 + 27 * orbitals.front().coefficients.size()));
    for (const MoldenOrbital& mo : orbitals) {
        text += " Sym= A\n";
        text += line(" Ene= %.10f", mo.energyHartree);
        text += mo.beta ? " Spin= Beta\n" : " Spin= Alpha\n";
        text += line(" Occup= %.6f", mo.occupation);
        for (std::size_t i = 0; i < mo.coefficients.size(); ++i) appendCoefficientLine(text, i + 1, mo.coefficients[i]);
    }
    return text;
}

std::string moldenVibrations(const std::vector<MoldenAtom>& atoms, const MoldenModes& modes) {
    std::string text = "[FREQ]\n";
    for (double f : modes.frequenciesCm) text += line("%14.6f", f);
    text += "[FR-COORD]\n";
    for (const MoldenAtom& atom : atoms) {
        const Cartesian& r = atom.positionAngstrom;
        text += line("%-2s %18.10f %18.10f %18.10f", symbolOf(atom.element).c_str(), r[0] / bohrAngstrom,
                     r[1] / bohrAngstrom, r[2] / bohrAngstrom);
    }
    text += "[FR-NORM-COORD]\n";
    for (std::size_t m = 0; m < modes.displacements.size(); ++m) {
        text += line("vibration %zu", m + 1);
        for (const Cartesian& d : modes.displacements[m]) text += line("%18.10f %18.10f %18.10f", d[0], d[1], d[2]);
    }
    if (!modes.intensitiesKmMol.empty()) {
        text += "[INT]\n";
        for (double i : modes.intensitiesKmMol) text += line("%14.6f", i);
    }
    return text;
}

std::vector<std::vector<Cartesian>> cartesianDisplacements(const std::vector<std::vector<double>>& massWeightedModes,
                                                           const std::vector<double>& massesAmu) {
    std::vector<std::vector<Cartesian>> modes;
    for (const std::vector<double>& q : massWeightedModes) {
        std::vector<Cartesian> d;
        // A vector that is too short ends the mode at its last complete atom: 7 values with three
        // masses give two displacements.
        for (std::size_t a = 0; a < massesAmu.size() && 3 * a + 2 < q.size(); ++a) {
            // A mass of 4 scales by 0.5. An atom with a mass of zero or less gets a zero
            // displacement instead of a division by zero.
            const double s = massesAmu[a] > 0.0 ? 1.0 / std::sqrt(massesAmu[a]) : 0.0;
            d.push_back({q[3 * a] * s, q[3 * a + 1] * s, q[3 * a + 2] * s});
        }
        modes.push_back(std::move(d));
    }
    return modes;
}

std::string moldenFileText(const JobSetup& setup, const CalculationState& state, bool withOrbitals,
                           const VibrationResults* vibrations) {
    const MoleculeBasis& b = setup.basis;
    const FrameResults frame = frameResults(setup, state, false);
    std::vector<MoldenAtom> atoms;
    for (std::size_t a = 0; a < frame.positions.size() && a < b.atomElement.size(); ++a)
        atoms.push_back({b.atomElement[a], frame.positions[a]});
    std::string text = moldenGeometry(trimmed(setup.firstTitle), atoms);

    if (withOrbitals && b.orbitalTotal > 0) {
        std::vector<std::vector<MoldenShell>> shells;
        bool complete = true;
        // The first atom without shells ends the loop, and then neither [GTO] nor [MO] is written,
        // since the coefficients must match the shells of the whole molecule.
        for (int a = 0; a < b.realAtomCount && complete; ++a) {
            shells.push_back(elementShells(setup, a));
            complete = !shells.back().empty();
        }
        if (complete) {
            const std::size_t n = static_cast<std::size_t>(b.orbitalTotal);
            std::vector<double> alpha(n, 0.0), beta(n, 0.0);
            std::vector<MoldenOrbital> orbitals;
            if (b.uhf) {
                for (std::size_t i = 0; i < n; ++i) {
                    alpha[i] = static_cast<int>(i) < b.alphaElectrons ? 1.0 : 0.0;
                    beta[i] = static_cast<int>(i) < b.betaElectrons ? 1.0 : 0.0;
                }
                appendOrbitals(setup, state.orbitals.C, state.orbitals.EIGS, alpha, false, orbitals);
                appendOrbitals(setup, state.orbitals.betaVectors, state.orbitals.betaEigenvalues, beta, true, orbitals);
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    // Levels count from 1 here. With closedLevels 3, lastOpenLevel 4 and
                    // openOccupancy 1 the occupations are 2, 2, 2, 1, 0 and so on; when
                    // lastOpenLevel does not exceed closedLevels no level is open.
                    const int level = static_cast<int>(i) + 1;
                    alpha[i] = level <= b.closedLevels ? 2.0 : level <= b.lastOpenLevel ? b.openOccupancy : 0.0;
                }
                appendOrbitals(setup, state.orbitals.C, state.orbitals.EIGS, alpha, false, orbitals);
            }
            text += moldenOrbitals(shells, orbitals);
        }
    }

    if (vibrations != nullptr) {
        // The genuine vibrations: the first entries of the lists.
        const VibrationResults& v = *vibrations;
        const std::size_t count = static_cast<std::size_t>(std::max(v.genuineVibrationCount, 0));
        const std::size_t coordinates = 3 * v.coordinates.size();
        MoldenModes modes;
        modes.frequenciesCm.assign(v.frequencies.begin(),
                                   v.frequencies.begin() + static_cast<std::ptrdiff_t>(std::min(count, v.frequencies.size())));
        // The list stays empty when there are no intensities, which is what makes moldenVibrations
        // omit [INT].
        if (!v.infraredIntensities.empty())
            modes.intensitiesKmMol.assign(
                v.infraredIntensities.begin(),
                v.infraredIntensities.begin() + static_cast<std::ptrdiff_t>(std::min(count, v.infraredIntensities.size())));
        std::vector<std::vector<double>> turned;
        // The modes lie end to end: with three atoms each takes 9 values and the third starts at
        // index 18. A mode that the array does not hold completely is left out.
        for (std::size_t k = 0; k < count && (k + 1) * coordinates <= v.massWeightedModes.size(); ++k) {
            const auto from = v.massWeightedModes.begin() + static_cast<std::ptrdiff_t>(k * coordinates);
            std::vector<double> flat;
            for (const Cartesian& d : modeInDeckFrame(setup, std::vector<double>(from, from + static_cast<std::ptrdiff_t>(coordinates))))
                flat.insert(flat.end(), d.begin(), d.end());
            turned.push_back(std::move(flat));
        }
        modes.displacements = cartesianDisplacements(turned, v.masses);
        text += moldenVibrations(atoms, modes);
    }
    return text;
}

}  // namespace quorb
