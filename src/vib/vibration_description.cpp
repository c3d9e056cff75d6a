/*
 * Describes each vibration by the atom pairs that carry most of its energy. Pair distances are
 * computed once, then for each mode the close pairs get an energy from the force matrix, the
 * largest are ranked, and their shares are printed beside the mode's own data. Distances and
 * energies are both indexed by one running pair number, so the loops that fill them must visit the
 * pairs in the same order.
 */
#include "vib/vibration_description.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "common/output_layout.h"
#include "geometry/element_symbols.h"
#include "vib/vibrational_analysis.h"

namespace quorb {

namespace {

// Bond radii of elements 1..107 (A); 86 onwards 1.45.
constexpr std::array<float, 85> bondRadii = {
    0.32f, 0.93f, 1.23f, 0.90f, 0.82f, 0.77f, 0.75f, 0.73f, 0.72f, 0.71f,  //
    1.54f, 1.36f, 1.18f, 1.11f, 1.06f, 1.02f, 0.99f, 0.98f, 2.03f, 1.74f,  //
    1.44f, 1.32f, 1.22f, 1.18f, 1.17f, 1.17f, 1.16f, 1.15f, 1.17f, 1.25f,  //
    1.26f, 1.22f, 1.20f, 1.16f, 1.14f, 1.12f, 2.16f, 1.91f, 1.62f, 1.45f,  //
    1.34f, 1.30f, 1.27f, 1.25f, 1.25f, 1.28f, 1.34f, 1.48f, 1.44f, 1.41f,  //
    1.40f, 1.36f, 1.33f, 1.31f, 2.35f, 1.98f, 1.69f, 1.65f, 1.65f, 1.64f,  //
    1.63f, 1.62f, 1.85f, 1.61f, 1.59f, 1.59f, 1.58f, 1.57f, 1.56f, 1.56f,  //
    1.56f, 1.44f, 1.34f, 1.30f, 1.28f, 1.26f, 1.27f, 1.30f, 1.34f, 1.49f,  //
    1.48f, 1.47f, 1.46f, 1.46f, 1.45f};
constexpr float heavyBondRadius = 1.45f;

constexpr double lowestDescribedFrequency = 50.0;  // cm^-1
constexpr double bondRadiusFactor = 1.5;
constexpr std::size_t rankedPairs = 10;
// A picked pair gets this small value so that it loses to real contributions in later rounds. With
// fewer than ten pairs, such as the three of a three-atom molecule, picked ones come up again with
// energy 1.0e-5, and it is left to the share test to drop them.
constexpr double pickedMarker = -1.0e-5;
constexpr double abandonedShare = 110.0;  // per cent
constexpr int linesPerPage = 53;
constexpr double frequencyPerRootEnergy = 1.883697364e11;

constexpr std::string_view headLayout = "('1',/,/,10X,'DESCRIPTION OF VIBRATIONS',/)";
constexpr std::string_view pairHeadLayout =
    "(/,' VIBRATION',I4,'            ATOM PAIR ','    ENERGY CONTRIBUTION              RADIAL')";
constexpr std::string_view frequencyLineLayout =
    "(' FREQ.   ',F9.2,6X,A2,I2,' -- ',A2,I2,'         ',F6.1,'% (',F5.1,'%)',F18.1,'%')";
constexpr std::string_view dipoleLineLayout =
    "(' T-DIPOLE',F9.4,6X,A2,I2,' -- ',A2,I2,'         ',F6.1,'%',F27.1,'%')";
constexpr std::string_view travelLineLayout =
    "(' TRAVEL  ',F9.4,6X,A2,I2,' -- ',A2,I2,'         ',F6.1,'%',F27.1,'%')";
constexpr std::string_view massLineLayout =
    "(' RED. MASS',F8.4,6X,A2,I2,' -- ',A2,I2,'         ',F6.1,'%',F27.1,'%')";
constexpr std::string_view furtherLineLayout =
    "('                        ',A2,I2,' -- ',A2,I2,'         ',F6.1,'%',F27.1,'%')";
constexpr std::string_view bareHeadLayout = "(/,' VIBRATION',I4)";
constexpr std::string_view bareFrequencyLayout = "(' FREQ.    ',F8.2)";
constexpr std::string_view bareDipoleLayout = "(' T-DIPOLE ',F8.4)";
constexpr std::string_view bareTravelLayout = "(' TRAVEL   ',F8.4)";
constexpr std::string_view bareMassLayout = "(' RED. MASS',F8.4)";

}  // namespace

// Numbers below 1 get radius 0, so such a centre adds nothing to the bonding distance. Carbon (6)
// reads entry 5, 0.77, and anything above 85 takes the common heavy value.
double bondRadius(int element) {
    if (element < 1) return 0.0;
    const auto e = static_cast<std::size_t>(element);
    return static_cast<double>(e <= bondRadii.size() ? bondRadii[e - 1] : heavyBondRadius);
}

// Evaluates c W c over the six coordinates of the two atoms: each atom's own block, plus the cross
// block twice because the matrix is symmetric. The atoms must differ. An atom's own block enters
// every pair the atom belongs to, so pair energies do not add up to the energy of the mode.
double pairModeEnergy(const PackedMatrix& W, const double* c, std::size_t i, std::size_t j) {
    double e = 0.0;
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = 0; b < 3; ++b) {
            e += c[3 * i + a] * W(3 * i + a, 3 * i + b) * c[3 * i + b];
            e += c[3 * j + a] * W(3 * j + a, 3 * j + b) * c[3 * j + b];
            e += 2.0 * c[3 * i + a] * W(3 * i + a, 3 * j + b) * c[3 * j + b];
        }
    return e;
}

void describeVibrations(std::ostream& out, const VibrationResults& v, const PackedMatrix& W) {
    const std::size_t atoms = v.coordinates.size();
    const std::size_t n = 3 * atoms;
    // Pair p = (i, j), i > j, in the order i = 1, 2, ... and j = 0 .. i-1.
    std::vector<double> distance;
    for (std::size_t i = 1; i < atoms; ++i)
        for (std::size_t j = 0; j < i; ++j) {
            double s = 0.0;
            for (std::size_t c = 0; c < 3; ++c) {
                const double d = v.coordinates[i][c] - v.coordinates[j][c];
                s += d * d;
            }
            // The small addition keeps the distance usable as a divisor when two atoms coincide.
            distance.push_back(std::sqrt(s) + 1.0e-10);
        }
    writeRecords(out, headLayout);
    int lines = 0;
    for (std::size_t k = 0; k < n && k < v.frequencies.size(); ++k) {
        const double nu = v.frequencies[k];
        // The size is tested, so an imaginary mode stored as a negative number is described too if
        // it is large enough.
        if (std::abs(nu) < lowestDescribedFrequency) continue;
        const double* c = &v.massWeightedModes[k * n];
        std::vector<double> energy(distance.size(), 0.0);
        double total = 0.0;
        std::size_t p = 0;
        for (std::size_t i = 1; i < atoms; ++i)
            for (std::size_t j = 0; j < i; ++j, ++p) {
                // Carbon and hydrogen count as close up to 1.5 * (0.77 + 0.32) = 1.635 A. Pairs
                // farther apart keep energy 0, but p still advances so that it stays in step with
                // the distances.
                if (bondRadiusFactor * (bondRadius(v.elements[i]) + bondRadius(v.elements[j])) > distance[p])
                    energy[p] = pairModeEnergy(W, c, i, j);
                total += energy[p];
            }
        struct Ranked {
            double energy;
            std::size_t pair;  // 1-based
        };
        std::vector<Ranked> ranked;
        for (std::size_t r = 0; r < rankedPairs && !energy.empty(); ++r) {
            std::size_t best = 0;
            // Sizes are compared because a pair energy can be negative, and on a tie the earlier
            // pair wins.
            for (std::size_t q = 1; q < energy.size(); ++q)
                if (std::abs(energy[q]) > std::abs(energy[best])) best = q;
            ranked.push_back({std::abs(energy[best]), best + 1});
            energy[best] = pickedMarker;
        }
        // The total is a signed sum, while the ranked energies are absolute values. When
        // contributions cancel, a single share can therefore exceed 100 per cent. The small
        // addition avoids division by an exact zero.
        const double f = 1.0 / (total + 1.0e-8);
        int printed = 0;
        bool abandoned = false;
        for (const Ranked& entry : ranked) {
            const std::size_t pair = entry.pair;
            const auto m = static_cast<std::size_t>((std::sqrt(8.0 * static_cast<double>(pair) + 1.0) + 0.99) * 0.5);
            const std::size_t i = m;              // 0-based atom m + 1
            const std::size_t j = pair - m * (m - 1) / 2 - 1;
            const double share = f * entry.energy * 100.0;
            // The entries normally come in falling order, so a share this large shows up at the
            // first one, before anything has been printed for the mode.
            if (std::abs(share) > abandonedShare) {
                abandoned = true;
                break;
            }
            const double r = distance[pair - 1];
            double dc2 = 0.0, dot = 0.0;
            for (std::size_t q = 0; q < 3; ++q) {
                const double dc = c[3 * i + q] - c[3 * j + q];
                dc2 += dc * dc;
                dot += dc * (v.coordinates[i][q] - v.coordinates[j][q]);
            }
            // Compares the direction of the relative motion, in mass-weighted components, with the
            // line between the atoms. Motion along that line gives a radial share of 100, motion
            // across it 0, and 45 degrees gives 50. The 1.0e-30 covers a pair that does not move
            // relative to each other.
            const double cosine = dot / (std::sqrt(dc2 + 1.0e-30) * r);
            const double radial = 100.0 * cosine * cosine;
            // A share above 10 per cent is printed at any distance, a small one only within 4 A.
            // Written as a negation, the test also skips a share that is NaN.
            if (!(std::abs(share) > 10.0 || (r <= 4.0 && std::abs(share) > 0.1))) continue;
            const auto symbolJ = printingSymbol(v.elements[j]);
            const auto symbolI = printingSymbol(v.elements[i]);
            const int numberJ = static_cast<int>(j + 1), numberI = static_cast<int>(i + 1);
            // The first four printed pairs share their lines with the frequency, transition
            // dipole, travel and reduced mass of the mode; later pairs get lines of their own.
            switch (printed) {
                case 0: {
                    // The limits keep the value within the five characters of its F5.1 field. It
                    // is negative for a negative frequency.
                    const double J = std::clamp(
                        100.0 * std::sqrt(entry.energy * 1.0e5 * avogadroNumber) / frequencyPerRootEnergy / nu, -99.9,
                        999.9);
                    writeRecords(out, pairHeadLayout, {static_cast<int>(k + 1)});
                    writeRecords(out, frequencyLineLayout, {nu, symbolJ, numberJ, symbolI, numberI, share, J, radial});
                    break;
                }
                case 1:
                    writeRecords(out, dipoleLineLayout,
                                 {v.transitionDipoleTotals[k], symbolJ, numberJ, symbolI, numberI, share, radial});
                    break;
                case 2:
                    writeRecords(out, travelLineLayout, {v.travels[k], symbolJ, numberJ, symbolI, numberI, share, radial});
                    break;
                case 3:
                    writeRecords(out, massLineLayout,
                                 {v.reducedMasses[k], symbolJ, numberJ, symbolI, numberI, share, radial});
                    break;
                default:
                    writeRecords(out, furtherLineLayout, {symbolJ, numberJ, symbolI, numberI, share, radial});
                    ++lines;
            }
            ++printed;
        }
        if (abandoned) continue;
        // Six lines are a blank one, the heading and the four data lines, which are written
        // whether or not pairs fill them. Further pairs were counted as they were printed.
        lines += 6;
        if (printed == 0) {
            writeRecords(out, bareHeadLayout, {static_cast<int>(k + 1)});
            writeRecords(out, bareFrequencyLayout, {nu});
        }
        // Data that found no pair to share a line with is written alone: after two printed pairs
        // only the travel and the reduced mass are left.
        if (printed < 2) writeRecords(out, bareDipoleLayout, {v.transitionDipoleTotals[k]});
        if (printed < 3) writeRecords(out, bareTravelLayout, {v.travels[k]});
        if (printed < 4) writeRecords(out, bareMassLayout, {v.reducedMasses[k]});
        // The page is changed only between modes, so a description is not split by this break.
        if (lines >= linesPerPage) {
            writeRecords(out, "('1')");
            lines = 0;
        }
    }
}

}  // namespace quorb
