/*
 * Splits the bond orders between atoms into sigma, pi and delta parts and prints them as a
 * triangular table. For each pair of atoms sigmaPiMatrix takes the block of the density matrix,
 * turns it with localFrameRotation so that local z lies along the line between them, and adds the
 * squares of the elements into slots, one for each kind of orbital on an atom. sigmaPiBondOrders
 * then prints that matrix in blocks of ten columns.
 */
#include "report/sigma_pi_bond_orders.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/output_layout.h"
#include "geometry/element_symbols.h"

namespace quorb {

namespace {

using Matrix3 = std::array<std::array<double, 3>, 3>;

// Slot (0-based) of each local orbital: s; p pi, pi, sigma; d delta, pi, sigma, pi, delta.
constexpr std::array<int, 9> slotOfLocalOrbital = {0, 2, 2, 1, 5, 4, 3, 4, 5};
constexpr std::array<std::string_view, 6> slotLabels = {"S-SIGMA", "P-SIGMA", "  P-PI ",
                                                        "D-SIGMA", "  D-PI ", " D-DELL"};

// Slots are ordered s, p, d, so an atom uses the first 1, 3 or 6 of them: four orbitals fill
// S-SIGMA, P-SIGMA and P-PI.
int slotCount(int orbitals) { return orbitals >= 9 ? 6 : orbitals >= 4 ? 3 : orbitals >= 1 ? 1 : 0; }

// The real d functions as quadratic forms r^T M r (unit radial part), in
// orbital order; each has Frobenius norm squared 3/2 and they are orthogonal.
std::array<Matrix3, 5> dQuadraticForms() {
    // This factor gives the mixed forms the same squared norm as z2: 2 * 3/4 = 1.5, and 1/4 + 1/4
    // + 1 = 1.5. localFrameRotation divides by that value.
    const double h = std::sqrt(3.0) / 2.0;
    std::array<Matrix3, 5> m{};
    m[0][0][0] = h;
    m[0][1][1] = -h;                      // x2-y2
    m[1][0][2] = m[1][2][0] = h;          // xz
    m[2][0][0] = m[2][1][1] = -0.5;       // z2
    m[2][2][2] = 1.0;
    m[3][1][2] = m[3][2][1] = h;          // yz
    m[4][0][1] = m[4][1][0] = h;          // xy
    return m;
}

}  // namespace

std::array<std::array<double, 9>, 9> localFrameRotation(const Cartesian& axis) {
    // Two unit vectors perpendicular to the axis and to each other.
    Cartesian helper = std::abs(axis[0]) < 0.9 ? Cartesian{1.0, 0.0, 0.0} : Cartesian{0.0, 1.0, 0.0};
    // The axis must have unit length. The helper is not close to parallel to it, so the part left
    // after the projection has a length of at least sqrt(1 - 0.81), about 0.44, and can be
    // normalised.
    const double along = helper[0] * axis[0] + helper[1] * axis[1] + helper[2] * axis[2];
    Cartesian t{helper[0] - along * axis[0], helper[1] - along * axis[1], helper[2] - along * axis[2]};
    const double tn = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    for (double& c : t) c /= tn;
    // Taking u = axis x t makes t, u, axis right-handed; for an axis along z they are x, y, z and
    // the rotation is the identity. How t is turned about the axis is arbitrary, which does not
    // change the sums because both orbitals of a pi or delta pair go into one slot.
    const Cartesian u{axis[1] * t[2] - axis[2] * t[1], axis[2] * t[0] - axis[0] * t[2],
                      axis[0] * t[1] - axis[1] * t[0]};
    const Matrix3 Q = {t, u, axis};  // rows: local x, y, z in molecular components

    std::array<std::array<double, 9>, 9> R{};
    R[0][0] = 1.0;
    for (int m = 0; m < 3; ++m)
        for (int a = 0; a < 3; ++a) R[1 + m][1 + a] = Q[m][a];
    // Local d function k at r is d_k(Q r) = r^T (Q^T M_k Q) r; expand in the d_l.
    const std::array<Matrix3, 5> M = dQuadraticForms();
    for (int k = 0; k < 5; ++k) {
        Matrix3 rotated{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int p = 0; p < 3; ++p)
                    for (int q = 0; q < 3; ++q) rotated[i][j] += Q[p][i] * M[k][p][q] * Q[q][j];
        for (int l = 0; l < 5; ++l) {
            double overlap = 0.0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) overlap += rotated[i][j] * M[l][i][j];
            // Dividing by the squared norm 3/2 turns the product of the two forms into an
            // expansion coefficient, 1 for an unrotated function with itself.
            R[4 + k][4 + l] = overlap / 1.5;
        }
    }
    return R;
}

SigmaPiMatrix sigmaPiMatrix(const JobSetup& setup, const PackedMatrix& P, const std::vector<Cartesian>& positions) {
    const MoleculeBasis& b = setup.basis;
    SigmaPiMatrix result;
    std::vector<int> firstSlot;
    for (int a = 0; a < b.realAtomCount; ++a) {
        firstSlot.push_back(static_cast<int>(result.slots.size()));
        for (int s = 0; s < slotCount(b.orbitalCountOf(a)); ++s)
            result.slots.push_back({std::string(slotLabels[static_cast<std::size_t>(s)]), a + 1});
    }
    result.values.resize(result.slots.size());
    PackedMatrix& V = result.values;

    for (int A = 0; A < b.realAtomCount; ++A) {
        for (int B = 0; B < A; ++B) {
            const int nA = b.orbitalCountOf(A), nB = b.orbitalCountOf(B);
            if (nA == 0 || nB == 0) continue;
            Cartesian axis{};
            double r = 0.0;
            for (int k = 0; k < 3; ++k) {
                axis[k] = positions[A][k] - positions[B][k];
                r += axis[k] * axis[k];
            }
            r = std::sqrt(r);
            if (r > 0.0) {
                for (double& c : axis) c /= r;
            } else {
                // Coinciding atoms have no direction between them, so z is taken rather than
                // dividing by zero.
                axis = {0.0, 0.0, 1.0};
            }
            const auto R = localFrameRotation(axis);
            const int fA = b.firstOrbital[A], fB = b.firstOrbital[B];
            // P' = R_A P_AB R_B^T, only over the orbitals the atoms carry.
            for (int m = 0; m < nA; ++m)
                for (int l = 0; l < nB; ++l) {
                    double value = 0.0;
                    for (int mu = 0; mu < nA; ++mu) {
                        if (R[m][mu] == 0.0) continue;
                        double row = 0.0;
                        for (int nu = 0; nu < nB; ++nu) row += P(fA + mu, fB + nu) * R[l][nu];
                        value += R[m][mu] * row;
                    }
                    const int i = firstSlot[A] + slotOfLocalOrbital[m];
                    const int j = firstSlot[B] + slotOfLocalOrbital[l];
                    // The two pi orbitals share a slot, so elements of 0.6 and 0.8 give 0.36 +
                    // 0.64 = 1. B comes before A, so the sums land in the lower triangle.
                    V(i, j) += value * value;
                }
        }
    }
    const std::size_t n = result.slots.size();
    // The diagonal receives the total of its slot over the slots of other atoms; the loops above
    // add nothing to pairs on the same atom.
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (std::size_t j = 0; j < n; ++j)
            if (j != i) sum += V(i, j);
        V(i, i) = sum;
    }
    return result;
}

void sigmaPiBondOrders(const JobSetup& setup, const CalculationState& state, JobIo& io,
                       const std::vector<Cartesian>& positions) {
    const SigmaPiMatrix m = sigmaPiMatrix(setup, state.density.P, positions);
    std::ostream& out = io.report();
    const std::size_t n = m.slots.size();
    auto symbolOf = [&](const SigmaPiSlot& s) {
        return std::string(printingSymbol(setup.basis.atomElement[static_cast<std::size_t>(s.atom - 1)]));
    };
    // With 23 slots the blocks cover columns 1 to 10, 11 to 20 and 21 to 23. Rows begin at the
    // block's first column, since only the lower triangle is printed.
    for (std::size_t first = 0; first < n; first += 10) {
        const std::size_t last = std::min(n, first + 10);  // one past the block's last column
        auto writeHeader = [&] {
            FormatItems labels, atoms, dashes;
            for (std::size_t j = first; j < last; ++j) {
                labels.emplace_back(m.slots[j].label);
                atoms.emplace_back(symbolOf(m.slots[j]));
                atoms.emplace_back(m.slots[j].atom);
            }
            for (std::size_t k = 0; k < 2 * (last - first) + 1; ++k) dashes.emplace_back("------");
            writeRecords(out, "(/,16X,10(1X,A7,3X))", labels);
            writeRecords(out, "(15X,10(2X,A2,I3,4X))", atoms);
            writeRecords(out, "(20A6)", dashes);
        };
        writeHeader();
        int rowsSinceHeader = 0;
        for (std::size_t i = first; i < n; ++i) {
            // Testing before the row is written keeps a heading from standing alone when a block
            // ends after exactly 50 rows.
            if (rowsSinceHeader == 50) {
                writeRecords(out, "('1')");
                writeHeader();
                rowsSinceHeader = 0;
            }
            FormatItems row{m.slots[i].label, symbolOf(m.slots[i]), m.slots[i].atom};
            for (std::size_t j = first; j < std::min(last, i + 1); ++j) row.emplace_back(m.values(i, j));
            writeRecords(out, "(1X,A7,1X,A2,I3,10F11.6)", row);
            ++rowsSinceHeader;
        }
    }
}

}  // namespace quorb
