/*
 * Localises the first m orbitals by repeated sweeps over pairs of columns, turning each pair by
 * the angle that raises the sum of squared atomic populations the most. localizeOrbitals works on
 * its own copy and goes back to the canonical columns for the energies, then sorts.
 * printLocalizedOrbitals runs it and derives the composition from orbitalAtomPopulations.
 * Coefficients are stored by column, so orbital i starts at i * orbitalTotal.
 */
#include "report/localized_orbitals.h"

#include <cmath>
#include <cstddef>
#include <string>

#include "common/output_layout.h"
#include "geometry/element_symbols.h"
#include "report/matrix_printing.h"

namespace quorb {

namespace {

constexpr int maxSweeps = 100;
// Pairs gaining less than this are not turned; convergedSweepGain is compared with the sum of the
// gains of a whole sweep.
constexpr double smallestGain = 1.0e-14;
constexpr double convergedSweepGain = 1.0e-7;
constexpr double smallestPrintedPercent = 1.0;

// A normalised orbital on a single atom adds 1, one shared equally by two atoms adds 0.25 + 0.25 =
// 0.5.
double localisationValue(const MoleculeBasis& basis, const std::vector<double>& C, int m) {
    double value = 0.0;
    for (int i = 0; i < m; ++i)
        for (double q : orbitalAtomPopulations(basis, C, i)) value += q * q;
    return value;
}

}  // namespace

// Sums squared coefficients over the atom's orbitals, with lastOrbital included. No overlap terms
// enter, so for a normalised column the populations add up to 1.
std::vector<double> orbitalAtomPopulations(const MoleculeBasis& basis, const std::vector<double>& C, int orbital) {
    const std::size_t n = static_cast<std::size_t>(basis.orbitalTotal);
    const double* c = C.data() + static_cast<std::size_t>(orbital) * n;
    std::vector<double> q(static_cast<std::size_t>(basis.realAtomCount), 0.0);
    for (int a = 0; a < basis.realAtomCount; ++a)
        for (int mu = basis.firstOrbital[a]; mu <= basis.lastOrbital[a]; ++mu) q[a] += c[mu] * c[mu];
    return q;
}

// Only the first m columns are rotated, but `canonical` and `energies` must cover all orbitalTotal
// orbitals, because the energy step reads them all.
LocalizedOrbitals localizeOrbitals(const MoleculeBasis& basis, const std::vector<double>& canonical, int m,
                                   const std::vector<double>& energies) {
    const std::size_t n = static_cast<std::size_t>(basis.orbitalTotal);
    LocalizedOrbitals out;
    out.orbitalCount = m;
    out.C.assign(canonical.begin(), canonical.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(m) * n));
    double* C = out.C.data();

    for (int sweep = 1; sweep <= maxSweeps; ++sweep) {
        out.sweeps = sweep;
        double sweepGain = 0.0;
        for (int i = 0; i < m; ++i) {
            for (int j = 0; j < m; ++j) {
                if (i == j) continue;
                double* ci = C + static_cast<std::size_t>(i) * n;
                double* cj = C + static_cast<std::size_t>(j) * n;
                // Turning the pair by angle x changes the sum of squares by A(1 - cos 4x) + B sin
                // 4x, at most A + r. Two orbitals (s, s) and (s, -s) with s * s = 0.5 on two atoms
                // give A = 0.5, B = 0 and gain 1: the sum rises from 1 to 2.
                double A = 0.0, B = 0.0;
                for (int atom = 0; atom < basis.realAtomCount; ++atom) {
                    double a = 0.0, b = 0.0, c = 0.0;
                    for (int mu = basis.firstOrbital[atom]; mu <= basis.lastOrbital[atom]; ++mu) {
                        a += ci[mu] * cj[mu];
                        b += ci[mu] * ci[mu];
                        c += cj[mu] * cj[mu];
                    }
                    A += a * a - 0.25 * (b - c) * (b - c);
                    B += a * (b - c);
                }
                const double r = std::sqrt(A * A + B * B);
                const double gain = A + r;
                // Besides saving work this keeps r above zero for the division below, since r = 0
                // means a gain of 0.
                if (gain < smallestGain) continue;
                sweepGain += gain;
                // t is the squared cosine of the angle, from cos 4x = -A / r by halving the angle
                // twice. In the example above A / r = 1, so t = 0.5, a turn by 45 degrees.
                double t = 0.5 * (1.0 + std::sqrt(0.5 * (1.0 - A / r)));
                // The square root yields only the solution for B >= 0; swapping cosine and sine
                // gives the one for negative B.
                if (B < 0.0) t = 1.0 - t;
                const double cosine = std::sqrt(t);
                const double sine = std::sqrt(1.0 - t);
                for (std::size_t mu = 0; mu < n; ++mu) {
                    // Both old values are needed for both new ones. The turn keeps orthonormal
                    // columns orthonormal.
                    const double xi = ci[mu], xj = cj[mu];
                    ci[mu] = cosine * xi + sine * xj;
                    cj[mu] = cosine * xj - sine * xi;
                }
            }
        }
        // Stored before the convergence test, so back() below has an entry even when the first
        // sweep ends the loop.
        out.valueAfterSweep.push_back(localisationValue(basis, out.C, m));
        if (sweepGain <= convergedSweepGain) break;
    }
    out.localisationValue = out.valueAfterSweep.back();

    // Energy of a localised orbital: its weights on the canonical orbitals.
    out.energies.assign(static_cast<std::size_t>(m), 0.0);
    // The weight is the squared overlap with each canonical orbital: 0.5 on -10 and 0.5 on -14
    // give -12.
    for (int i = 0; i < m; ++i) {
        const double* ci = C + static_cast<std::size_t>(i) * n;
        double e = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            const double* psi = canonical.data() + k * n;
            double overlap = 0.0;
            for (std::size_t mu = 0; mu < n; ++mu) overlap += ci[mu] * psi[mu];
            e += overlap * overlap * energies[k];
        }
        out.energies[static_cast<std::size_t>(i)] = e;
    }

    // Ascending energies; among equal values the last one found comes first.
    for (int i = 0; i < m; ++i) {
        int lowest = i;
        for (int j = i; j < m; ++j)
            if (out.energies[static_cast<std::size_t>(j)] <= out.energies[static_cast<std::size_t>(lowest)]) lowest = j;
        if (lowest == i) continue;
        std::swap(out.energies[static_cast<std::size_t>(i)], out.energies[static_cast<std::size_t>(lowest)]);
        // The column moves with its energy, so the two lists stay matched.
        for (std::size_t mu = 0; mu < n; ++mu)
            std::swap(C[static_cast<std::size_t>(i) * n + mu], C[static_cast<std::size_t>(lowest) * n + mu]);
    }
    return out;
}

void printLocalizedOrbitals(const MoleculeBasis& basis, std::ostream& out, const std::vector<double>& C, int m,
                            const std::vector<double>& energies) {
    const LocalizedOrbitals local = localizeOrbitals(basis, C, m, energies);
    writeRecords(out, "(/,10X,'NUMBER OF ITERATIONS =',I4,/,10X,'LOCALISATION VALUE =',F14.9,/)",
                 {local.sweeps, local.localisationValue});
    writeRecords(out, "(3X,'NUMBER OF CENTERS',14X,'(COMPOSITION OF ORBITALS)',/,/)");
    for (int i = 0; i < m; ++i) {
        std::vector<double> percent = orbitalAtomPopulations(basis, local.C, i);
        double squares = 0.0;
        for (double& q : percent) {
            squares += q * q;
            q *= 100.0;
        }
        // The number of centres is 1 for an orbital on one atom and 1 / 0.5 = 2 for an even split;
        // it uses the fractions from before they became percentages.
        FormatItems items{1.0 / squares};
        // Atoms by decreasing share; among equal shares the last one first.
        std::vector<bool> listed(percent.size(), false);
        for (std::size_t round = 0; round < percent.size(); ++round) {
            std::size_t best = percent.size();
            for (std::size_t a = 0; a < percent.size(); ++a)
                if (!listed[a] && (best == percent.size() || percent[a] >= percent[best])) best = a;
            // Shares come in decreasing order, so the first one below the limit ends the list.
            if (percent[best] < smallestPrintedPercent) break;
            listed[best] = true;
            std::string symbol(printingSymbol(basis.atomElement[best]));
            for (char& c : symbol)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            items.emplace_back(symbol);
            items.emplace_back(static_cast<int>(best) + 1);
            items.emplace_back(percent[best]);
        }
        writeRecords(out, "(F10.4,4(5(3X,A2,I3,F6.2),/,10X))", items);
    }
    writeRecords(out, "(/,/,20X,' LOCALIZED ORBITALS ',/,/)");
    printVectors(basis, out, local.C, local.energies, m, basis.orbitalTotal, basis.orbitalTotal);
}

}  // namespace quorb
