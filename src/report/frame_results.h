#pragma once
// The final point's positions, Cartesian gradient and dipole, carried into
// the frame the deck was typed in (setup.deckFrame), for the files written
// for other programs.

#include <vector>

#include "common/geometry_table.h"

namespace quorb {

struct CalculationState;
struct JobSetup;

struct FrameResults {
    std::vector<Cartesian> calculationPositions;  // real atoms in the calculation's frame, A
    std::vector<Cartesian> positions;             // the same in the deck's frame, A
    // dE/dx of the heat of formation, kcal/mol per A, deck frame; empty when
    // the job computed no gradient (no variables) or the system is periodic.
    std::vector<Cartesian> gradient;
    Cartesian dipole{};  // debye, deck frame
    double dipoleTotal = 0.0;
};

// The positions are those the final report prints (symmetry applied); the
// gradient (left out without `withGradient`) and the dipole are those of
// the densities of the last SCF.
FrameResults frameResults(const JobSetup& setup, const CalculationState& state, bool withGradient = true);

// A mode given as 3 values per real atom in the calculation's frame, as
// vectors in the deck's frame.
std::vector<Cartesian> modeInDeckFrame(const JobSetup& setup, const std::vector<double>& mode);

}  // namespace quorb
