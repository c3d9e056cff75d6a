#pragma once
// The grid ("STEP1"): the two coordinates marked -1 span an 11 x 11 grid
// centred on their input values, every other variable optimised with FLEPO
// at each point; the heats are listed and printed as a table for plotting.

#include <array>

namespace quorb {

struct CalculationState;
struct JobIo;
struct JobSetup;

constexpr int gridSide = 11;
using GridEnergies = std::array<std::array<double, gridSide>, gridSide>;

// Runs the grid of setup.grid with the steps "STEP1" and "STEP2" (degrees
// for angles).  The second coordinate runs up and down in snake order, so
// that every optimisation starts from its neighbour's geometry.  When FLEPO
// stops the job on its time budget or a stop request, the grid's progress
// is written to the restart file around FLEPO's own dump; "RESTART"
// resumes the interrupted point from it.  Returns the energies, entry
// [i][k] at the i-th value of the first and the k-th of the second
// coordinate, lowest first.
GridEnergies runGrid(const JobSetup& setup, CalculationState& state, JobIo& io);

}  // namespace quorb
