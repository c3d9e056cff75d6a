#pragma once
// FMAT: the Cartesian force matrix of the real atoms by central differences
// of gradients, with the dipole derivatives, CPU-budget checks and restart
// dumps; for systems whose gradient is not exact, an energy-only second
// stage along the normal directions.

#include <array>
#include <vector>

#include "common/packed_matrix.h"

namespace quorb {

struct CalculationState;
struct JobIo;
struct JobSetup;

// CPU seconds of one SCF and one set of derivatives, as measured before
// the force calculation; negative when not measured (a restart).
struct ForceStepTimes {
    double scfSeconds = -1.0;
    double derivativeSeconds = -1.0;
};

struct ForceMatrix {
    // Half the second derivatives of the heat of formation over the 3N
    // Cartesian coordinates (atom-major), millidyne/A.
    PackedMatrix matrix;
    // Per coordinate: half the derivative of the dipole's x, y, z (debye/A).
    std::vector<std::array<double, 3>> dipoleDerivatives;
};

// state.geometry must hold the real atoms in Cartesian form (translation
// vectors after them) and state.variables their 3N coordinates.  heat is
// the heat of formation of the geometry, replaced by the stored one on a
// restart; masses (amu) are those of the real atoms.  Leaves the geometry
// at the point the matrix belongs to.  Ends the job (exit status 0) with a
// restart file when the CPU budget runs out or a stop is requested.
ForceMatrix FMAT(const JobSetup& setup, CalculationState& state, JobIo& io, int genuineVibrationCount,
                 const ForceStepTimes& times, const std::vector<double>& masses, double& heat);

// Whether the gradient of this system is exact: not so for restricted
// open shells with partly filled levels, or with C.I.
bool gradientIsExact(const JobSetup& setup);

}  // namespace quorb
