#pragma once
// DESCRIPTION OF VIBRATIONS: for every vibration of at least 50 cm^-1, the
// bonded atom pairs that carry its energy, how much of each pair's share is
// stretching, and the frequency that pair's share alone would give.

#include <ostream>

#include "common/packed_matrix.h"
#include "common/vibration_results.h"

namespace quorb {

// Bond radius (A) of an element 1..107, as held in single precision.
double bondRadius(int element);

// The energy of mode `mode` (mass-weighted vector c) restricted to atoms i
// and j (0-based): c_i W_ii c_i + c_j W_jj c_j + 2 c_i W_ij c_j, with W the
// mass-weighted force matrix.
double pairModeEnergy(const PackedMatrix& W, const double* c, std::size_t i, std::size_t j);

// Writes the section from v (coordinates, elements, frequencies,
// mass-weighted modes, transition-dipole totals, travels, reduced masses)
// and the mass-weighted force matrix W.
void describeVibrations(std::ostream& out, const VibrationResults& v, const PackedMatrix& W);

}  // namespace quorb
