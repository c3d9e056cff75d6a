// Pseudo-diagonalisation: one pass of 2 x 2 rotations between occupied and
// virtual orbitals that removes the occupied-virtual block of the Fock matrix
// to first order, at O(n nOcc nVir) cost instead of a full diagonalisation.
// The block C_virt^T F C_occ is formed by BLAS (dsymm, dgemm).  Given a
// store of its earlier steps, the rotation angles are extrapolated over them
// (Pulay's inversion in the iterative subspace, in the space of angles).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "scf/dense_linear_algebra.h"
#include "scf/eigen_solvers.h"

namespace quorb {
namespace {

// Rotates rows firstRow..endRow-1 of the virtual vector y against the
// listed occupied vectors, in order.  A block of rows of y stays in
// registers through the whole list, with the same arithmetic on every
// element as one rotation at a time.
// Built also for AVX2 (without fused multiply-add, so every element is
// rounded as in the plain build), chosen at load time.
[[gnu::target_clones("avx2", "default")]] void rotateAgainst(double* vectors, std::size_t ld, std::size_t firstRow,
                                                             std::size_t endRow, std::size_t virtualVector,
                                                             const OccupiedRotation* rotations, std::size_t count) {
    const auto rotate = [](double* __restrict x, double* __restrict y, std::size_t count, double alpha,
                           double beta) {
        for (std::size_t k = 0; k < count; ++k) {
            const double xk = x[k], yk = y[k];
            x[k] = alpha * xk + beta * yk;
            y[k] = alpha * yk - beta * xk;
        }
    };
    constexpr std::size_t width = 32;
    double* y = vectors + virtualVector * ld;
    const OccupiedRotation* end = rotations + count;
    std::size_t from = firstRow;
    for (; from + width <= endRow; from += width) {
        double yBlock[width];
        for (std::size_t k = 0; k < width; ++k) yBlock[k] = y[from + k];
        for (const OccupiedRotation* r = rotations; r != end; ++r)
            rotate(vectors + r->occupied * ld + from, yBlock, width, r->alpha, r->beta);
        for (std::size_t k = 0; k < width; ++k) y[from + k] = yBlock[k];
    }
    for (const OccupiedRotation* r = rotations; r != end; ++r)
        rotate(vectors + r->occupied * ld + from, y + from, endRow - from, r->alpha, r->beta);
}

// Solves the bordered system [B 1; 1 0] [c; l] = [0; 1] for the
// coefficients c of the stored entries `slots` (B scaled by its newest
// diagonal); false when it is singular.
bool extrapolationCoefficients(const RotationHistory& h, const std::vector<int>& slots, std::vector<double>& c) {
    constexpr int C = RotationHistory::capacity;
    const int count = static_cast<int>(slots.size());
    const int order = count + 1;
    const double scale = h.overlaps[h.newest * C + h.newest];
    if (!(scale > 0.0)) return false;
    std::vector<double> a(static_cast<std::size_t>(order) * order), rhs(order, 0.0);
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < count; ++j) a[i * order + j] = h.overlaps[slots[i] * C + slots[j]] / scale;
        a[i * order + count] = a[count * order + i] = 1.0;
    }
    rhs[count] = 1.0;
    for (int col = 0; col < order; ++col) {
        int pivot = col;
        for (int row = col + 1; row < order; ++row)
            if (std::abs(a[row * order + col]) > std::abs(a[pivot * order + col])) pivot = row;
        if (std::abs(a[pivot * order + col]) < 1.0e-12) return false;
        if (pivot != col) {
            for (int k = 0; k < order; ++k) std::swap(a[col * order + k], a[pivot * order + k]);
            std::swap(rhs[col], rhs[pivot]);
        }
        for (int row = col + 1; row < order; ++row) {
            const double f = a[row * order + col] / a[col * order + col];
            for (int k = col; k < order; ++k) a[row * order + k] -= f * a[col * order + k];
            rhs[row] -= f * rhs[col];
        }
    }
    c.assign(order, 0.0);
    for (int row = order - 1; row >= 0; --row) {
        double v = rhs[row];
        for (int k = row + 1; k < order; ++k) v -= a[row * order + k] * c[k];
        c[row] = v / a[row * order + row];
    }
    c.resize(count);
    return true;
}

// atan(t) / 2, the angle of the Jacobi rotation with tan 2 theta = t; by
// its series when |t| is small (the most pairs near self-consistency),
// where it is exact to rounding.
double jacobiAngle(double t) {
    if (std::abs(t) > 0.01) return 0.5 * std::atan(t);
    const double t2 = t * t;
    return 0.5 * t * (1.0 - t2 * (1.0 / 3.0 - t2 * (1.0 / 5.0 - t2 / 7.0)));
}

// sin(theta), by its series when theta is small (exact to rounding there).
double sineOf(double theta) {
    if (std::abs(theta) > 0.01) return std::sin(theta);
    const double t2 = theta * theta;
    return theta * (1.0 - t2 / 6.0 * (1.0 - t2 / 20.0 * (1.0 - t2 / 42.0)));
}

// The largest |v[k]|, taken in four interleaved maxima (the same value as
// one running maximum, without its chain of dependent comparisons).
double largestMagnitude(const double* v, std::size_t n) {
    double largest[4] = {};
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4)
        for (std::size_t l = 0; l < 4; ++l) largest[l] = std::max(largest[l], std::abs(v[k + l]));
    for (; k < n; ++k) largest[0] = std::max(largest[0], std::abs(v[k]));
    return std::max(std::max(largest[0], largest[1]), std::max(largest[2], largest[3]));
}

// Sum of a[k] b[k].  Long vectors go in eight partial sums (element k in
// sum k mod 8), added pairwise at the end: the same order in every build,
// and no chain of dependent additions through the whole vector.  Short ones
// (small molecules) are summed in order, as they always were.
double stridedSumOfProducts(const double* a, const double* b, std::size_t n) {
    constexpr std::size_t lanes = 8;
    if (n < 1024) {
        double sum = 0.0;
        for (std::size_t k = 0; k < n; ++k) sum += a[k] * b[k];
        return sum;
    }
    double partial[lanes] = {};
    std::size_t k = 0;
    for (; k + lanes <= n; k += lanes)
        for (std::size_t l = 0; l < lanes; ++l) partial[l] += a[k + l] * b[k + l];
    for (std::size_t l = 0; k < n; ++k, ++l) partial[l] += a[k] * b[k];
    for (std::size_t width = lanes / 2; width > 0; width /= 2)
        for (std::size_t l = 0; l < width; ++l) partial[l] += partial[l + width];
    return partial[0];
}

// Keeps only the newest step, as the first of a fresh store at the current
// rotation.
void restartFromNewest(RotationHistory& h, std::size_t size) {
    constexpr int C = RotationHistory::capacity;
    const std::size_t from = static_cast<std::size_t>(h.newest) * size;
    std::copy(h.positions.begin() + from, h.positions.begin() + from + size, h.positions.begin());
    std::copy(h.steps.begin() + from, h.steps.begin() + from + size, h.steps.begin());
    h.overlaps[0] = h.overlaps[h.newest * C + h.newest];
    h.newest = 0;
    h.count = 1;
}

// Replaces the couplings by the angles to rotate: each pair's own step (the
// Jacobi angle of its 2 x 2 problem, about coupling over level gap),
// extrapolated over the store.  Built also for AVX2, as the rotations are.
[[gnu::target_clones("avx2", "default")]] void extrapolatedAngles(RotationHistory& h, std::vector<double>& block,
                                                                  const std::vector<double>& levels,
                                                                  std::size_t occupiedCount,
                                                                  std::size_t virtualCount) {
    constexpr int C = RotationHistory::capacity;
    const std::size_t size = occupiedCount * virtualCount;
    if (h.current.size() != size) {
        h.current.assign(size, 0.0);
        h.positions.assign(C * size, 0.0);
        h.steps.assign(C * size, 0.0);
        h.count = 0;
    }
    h.newest = (h.newest + 1) % C;
    h.count = std::min(h.count + 1, C);
    double* position = h.positions.data() + static_cast<std::size_t>(h.newest) * size;
    double* step = h.steps.data() + static_cast<std::size_t>(h.newest) * size;
    std::copy(h.current.begin(), h.current.end(), position);
    for (std::size_t j = 0; j < virtualCount; ++j)
        for (std::size_t i = 0; i < occupiedCount; ++i) {
            const double D = levels[i] - levels[occupiedCount + j];
            const std::size_t k = j * occupiedCount + i;
            step[k] = D != 0.0 ? jacobiAngle(2.0 * block[k] / D)
                               : std::copysign(0.25 * std::numbers::pi, block[k]);
        }
    h.largestStep = largestMagnitude(step, size);
    std::vector<int> slots;
    for (int back = h.count - 1; back >= 0; --back) slots.push_back((h.newest - back + C) % C);
    for (const int s : slots) {
        const double sum = stridedSumOfProducts(h.steps.data() + static_cast<std::size_t>(s) * size, step, size);
        h.overlaps[s * C + h.newest] = h.overlaps[h.newest * C + s] = sum;
    }
    std::vector<double> c;
    while (slots.size() > 1 && !extrapolationCoefficients(h, slots, c)) slots.erase(slots.begin());
    h.count = static_cast<int>(slots.size());
    if (h.count == 1) {
        std::copy(step, step + size, block.begin());
        return;
    }
    for (std::size_t k = 0; k < size; ++k) block[k] = -h.current[k];
    for (std::size_t e = 0; e < slots.size(); ++e) {
        const double* p = h.positions.data() + static_cast<std::size_t>(slots[e]) * size;
        const double* s = h.steps.data() + static_cast<std::size_t>(slots[e]) * size;
        const double w = c[e];
        for (std::size_t k = 0; k < size; ++k) block[k] += w * (p[k] + s[k]);
    }
    const double largestAngle = largestMagnitude(block.data(), size);
    // An extrapolation far beyond the plain step has left the region where
    // the steps are linear in the rotation (it can throw a small molecule
    // from one well into another): start again from the plain step.
    if (largestAngle > 5.0 * h.largestStep) {
        std::copy(step, step + size, block.begin());
        restartFromNewest(h, size);
    }
}

// Rotates the pairs whose angle is at least 1 % of the largest (more than
// the plain form's 4 %: the extrapolation needs the small pairs to follow)
// and adds the rotations made to the history's position.  Every row of the
// vectors takes the same rotations, so bands of rows that stay in cache take
// a list of them in turn, with the arithmetic of one rotation at a time.
// Built also for AVX2, as the rotations are.
[[gnu::target_clones("avx2", "default")]] void rotateByAngles(std::vector<double>& vectors,
                                                              const std::vector<double>& angles, RotationHistory& h,
                                                              int n, std::size_t ld, std::size_t occupiedCount,
                                                              std::size_t virtualCount, double rotationFloor,
                                                              std::vector<OccupiedRotation>& rotations,
                                                              std::vector<std::size_t>& listEnd) {
    const double largest = largestMagnitude(angles.data(), angles.size());
    const double smallLimit = std::max(0.01 * largest, rotationFloor);
    // The rotations go a group of virtual vectors at a time, each group's
    // list built and then applied band by band.
    constexpr std::size_t groupSize = 64;
    constexpr std::size_t bandRows = 32;
    const std::size_t order = static_cast<std::size_t>(n);
    for (std::size_t firstVirtual = 0; firstVirtual < virtualCount; firstVirtual += groupSize) {
        const std::size_t endVirtual = std::min(virtualCount, firstVirtual + groupSize);
        rotations.clear();
        listEnd.clear();
        for (std::size_t j = firstVirtual; j < endVirtual; ++j) {
            for (std::size_t i = 0; i < occupiedCount; ++i) {
                const std::size_t k = j * occupiedCount + i;
                const double theta = angles[k];
                if (theta == 0.0 || std::abs(theta) < smallLimit) continue;
                const double sine = sineOf(theta);
                rotations.push_back({i, std::sqrt(1.0 - sine * sine), sine});
                h.current[k] += theta;
            }
            listEnd.push_back(rotations.size());
        }
        for (std::size_t firstRow = 0; firstRow < order; firstRow += bandRows) {
            const std::size_t endRow = std::min(order, firstRow + bandRows);
            std::size_t begin = 0;
            for (std::size_t j = firstVirtual; j < endVirtual; ++j) {
                const std::size_t end = listEnd[j - firstVirtual];
                if (end > begin)
                    rotateAgainst(vectors.data(), ld, firstRow, endRow, occupiedCount + j, rotations.data() + begin,
                                  end - begin);
                begin = end;
            }
        }
    }
}

// levels[k] = c_k . (F c_k) for the vectors first..first+count-1, their
// products F c_k standing one after the other (n each) in `products`.
void levelsFromProducts(const std::vector<double>& vectors, std::size_t ld, std::size_t n, std::size_t first,
                        std::size_t count, const double* products, std::vector<double>& levels) {
    for (std::size_t k = 0; k < count; ++k) {
        const double* c = vectors.data() + (first + k) * ld;
        const double* fc = products + k * n;
        double sum = 0.0;
        for (std::size_t r = 0; r < n; ++r) sum += c[r] * fc[r];
        levels[first + k] = sum;
    }
}

// The diagonal c_k . F c_k of F in the orbital basis for the vectors
// first..first+count-1, F unpacked in f; the products taken a slice of
// vectors at a time in `slice`.
void orbitalLevels(const std::vector<double>& f, const std::vector<double>& vectors, int n, std::size_t ld,
                   int first, int count, std::vector<double>& slice, std::vector<double>& levels) {
    const std::size_t order = static_cast<std::size_t>(n);
    constexpr int sliceWidth = 64;
    slice.resize(order * sliceWidth);
    for (int from = first; from < first + count; from += sliceWidth) {
        const int width = std::min(sliceWidth, first + count - from);
        symmetricTimes(f.data(), n, vectors.data() + static_cast<std::size_t>(from) * ld, static_cast<int>(ld), width,
                       slice.data());
        levelsFromProducts(vectors, ld, order, static_cast<std::size_t>(from), static_cast<std::size_t>(width),
                           slice.data(), levels);
    }
}

}  // namespace

void clearRotationHistory(RotationHistory& history) {
    history.count = 0;
    history.levels.clear();
    std::fill(history.current.begin(), history.current.end(), 0.0);
}

double defaultRotationFloor() { return 10.0 * std::sqrt(machinePrecision().eps); }

void pseudoDiagonalize(const PackedMatrix& F, std::vector<double>& vectors, int nOcc,
                       const std::vector<double>& eigenvalues, int leadingDim, int n, EigenWorkspace& work,
                       double rotationFloor, RotationHistory* history) {
    if (n <= 1 || nOcc <= 0 || nOcc >= n) return;
    const std::size_t order = static_cast<std::size_t>(n);
    const std::size_t occupiedCount = static_cast<std::size_t>(nOcc);
    const std::size_t virtualCount = order - occupiedCount;
    const std::size_t ld = static_cast<std::size_t>(leadingDim);
    const int nVir = n - nOcc;

    // couplings[j][i] = c_(nOcc+j) . F c_i.  The extrapolated form
    // multiplies F by the smaller of the occupied and virtual sets (n^2
    // min(nOcc, nVir)); the plain form by the occupied set, as it always has
    // (the finite-field responses of "POLAR" keep their rounding).
    auto& f = work.square;
    f.resize(order * order);
    unpackSymmetric(F.values.data(), n, f.data());
    const bool byVirtual = history && nVir < nOcc;
    const int first = byVirtual ? nOcc : 0;
    const int count = byVirtual ? nVir : nOcc;
    auto& product = work.product;
    product.resize(order * static_cast<std::size_t>(count));
    symmetricTimes(f.data(), n, vectors.data() + static_cast<std::size_t>(first) * ld, leadingDim, count,
                   product.data());
    auto& block = work.couplings;
    block.resize(virtualCount * occupiedCount);
    if (byVirtual)
        transposeTimes(vectors.data(), leadingDim, product.data(), n, nOcc, nVir, n, block.data());
    else
        transposeTimes(product.data(), n, vectors.data() + occupiedCount * ld, leadingDim, nOcc, nVir, n,
                       block.data());
    if (history) {
        if (history->levels.size() != order) {
            // The levels of the multiplied set from its products, of the
            // other set from products of their own.
            history->levels.assign(order, 0.0);
            levelsFromProducts(vectors, ld, order, static_cast<std::size_t>(first), static_cast<std::size_t>(count),
                               product.data(), history->levels);
            orbitalLevels(f, vectors, n, ld, byVirtual ? 0 : nOcc, n - count, product, history->levels);
        }
        const std::vector<double>& levels = history->levels;
        extrapolatedAngles(*history, block, levels, occupiedCount, virtualCount);
        rotateByAngles(vectors, block, *history, n, ld, occupiedCount, virtualCount, rotationFloor, work.rotations,
                       work.rotationListEnds);
        return;
    }
    const double largest = largestMagnitude(block.data(), block.size());
    const double smallLimit = 0.04 * largest;

    // Jacobi rotations on the pairs with a sizeable coupling, using the block
    // as computed above.  The angle solves tan 2theta = 2f/D exactly for the
    // 2 x 2 problem with diagonal (e_i, e_j).
    std::vector<OccupiedRotation> rotations;
    for (std::size_t j = 0; j < virtualCount; ++j) {
        const std::size_t jj = occupiedCount + j;
        rotations.clear();
        for (std::size_t i = 0; i < occupiedCount; ++i) {
            const double fij = block[j * occupiedCount + i];
            if (fij == 0.0 || std::abs(fij) < smallLimit) continue;
            const double D = eigenvalues[i] - eigenvalues[jj];
            if (std::abs(fij) < rotationFloor * std::abs(D)) continue;
            const double E = std::copysign(std::sqrt(4.0 * fij * fij + D * D), D);
            const double alpha = std::sqrt((E + D) / (2.0 * E));
            // |beta| = sqrt(1 - alpha^2), written without the cancellation.
            const double betaSize = std::abs(fij) * std::sqrt(2.0 / (E * (E + D)));
            const double beta = ((fij > 0.0) == (E > 0.0)) ? betaSize : -betaSize;
            rotations.push_back({i, alpha, beta});
        }
        if (!rotations.empty()) rotateAgainst(vectors.data(), ld, 0, order, jj, rotations.data(), rotations.size());
    }
}

void pseudoDiagonalize(const PackedMatrix& F, std::vector<double>& vectors, int nOcc,
                       const std::vector<double>& eigenvalues, int leadingDim, int n, double rotationFloor) {
    EigenWorkspace work;
    pseudoDiagonalize(F, vectors, nOcc, eigenvalues, leadingDim, n, work, rotationFloor);
}

}  // namespace quorb
