#pragma once
// Bond indices split into sigma, pi and delta parts: each pair's density
// block is rotated into the pair's own frame (sigma axis along the bond).

#include <array>
#include <string>
#include <vector>

#include "common/geometry_table.h"
#include "common/packed_matrix.h"

namespace quorb {

struct CalculationState;
struct JobIo;
struct JobSetup;

// One row of the sigma-pi matrix: the kind of local orbital of one atom.
struct SigmaPiSlot {
    std::string label;  // "S-SIGMA", "P-SIGMA", "  P-PI ", "D-SIGMA", "  D-PI ", " D-DELL"
    int atom = 0;       // real-atom number, 1-based
};

struct SigmaPiMatrix {
    std::vector<SigmaPiSlot> slots;
    PackedMatrix values;  // over the slots; diagonal = sum of the other elements of its row and column
};

// Rotation of one atom's orbitals (s, px, py, pz, d x2-y2, xz, z2, yz, xy)
// into the frame whose z axis is `axis` (a unit vector): local orbital m is
// sum_mu R[m][mu] orbital mu, in the same order, so that local pz is the
// sigma p orbital and local z2 the sigma d orbital.
std::array<std::array<double, 9>, 9> localFrameRotation(const Cartesian& axis);

// The sigma-pi matrix of the density P at the positions (A) of the real atoms.
SigmaPiMatrix sigmaPiMatrix(const JobSetup& setup, const PackedMatrix& P, const std::vector<Cartesian>& positions);

// Prints the sigma-pi matrix of the total density with the real atoms at
// `positions` (A).
void sigmaPiBondOrders(const JobSetup& setup, const CalculationState& state, JobIo& io,
                       const std::vector<Cartesian>& positions);

}  // namespace quorb
