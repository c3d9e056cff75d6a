#pragma once
// The restart file of a force calculation (unit 9, io.files.restart), with
// the density file (unit 10) written beside it.

#include <array>
#include <string_view>
#include <vector>

#include "common/geometry_table.h"
#include "common/packed_matrix.h"

namespace quorb {

struct CalculationState;
struct JobIo;
struct JobSetup;

inline constexpr std::string_view forceLayout = "FORCE";

// Where a force calculation stood.  pointReached is the last Cartesian
// coordinate finished in the first stage, 3N for a complete matrix, or
// 3N + 2 for a dump taken during the energy-only second stage.
struct ForceProgress {
    double timeUsed = 0.0;  // CPU seconds spent on the matrix, earlier runs included
    int pointReached = 0;
    double heatOfFormation = 0.0;   // kcal/mol
    std::vector<int> elements;      // of the real atoms, to recognise the molecule
    std::vector<Cartesian> coordinates;  // A
    PackedMatrix forceMatrix;            // order 3N
    std::vector<std::array<double, 3>> dipoleDerivatives;  // coordinates 1 .. min(pointReached, 3N)
    std::vector<double> stageTwoVectors;     // 3N x 3N, vector k at k * 3N
    int stageTwoStart = 0;                   // last eigenvector finished in the second stage
    std::vector<double> stageTwoCurvatures;  // 3N
};

// Writes the file and the density file as a pair (writeRestartFiles); a
// time used above 1e6 s first has the operator stop offset taken off.
// Stops the job with a message when the files cannot be written; the
// previous ones are then kept.
void writeForceRestart(const JobSetup& setup, const CalculationState& state, JobIo& io, ForceProgress& progress);

// Reads the file written for the `elements` (real atoms) with this job's
// Hamiltonian.  A missing file, a file that is not a regular file or whose
// checksum does not match, the restart file of an optimisation, a file of
// another layout, molecule or Hamiltonian, a short or damaged record, or values that cannot be the state
// of a force calculation stop the job with a message (exit status 1).
ForceProgress readForceRestart(const JobSetup& setup, const CalculationState& state, JobIo& io,
                               const std::vector<int>& elements);

}  // namespace quorb
