#pragma once
// Reaction dynamics: the dynamic reaction coordinate ("DRC", classical
// motion on the heat-of-formation surface, optionally damped with "DRC=" or
// given extra energy with "KINETIC=") and the intrinsic reaction coordinate
// ("IRC", the same integrator with the velocities damped to nothing after
// every step), with a fourth-order Taylor step in Cartesian coordinates.

#include <cstddef>
#include <vector>

namespace quorb {

struct CalculationState;
struct JobIo;
struct JobSetup;

// How the velocities of a fresh run start: mode vectors stored column by
// column (n rows, one column per mode; velocities in cm/s direction, used
// with the sign convention of the integrator: a positive velocity makes
// its coordinate decrease) and their frequencies in cm-1.  From the deck,
// the one "mode" is the velocities read with "VELOCITY".
struct DynamicsStart {
    std::vector<double> modeVectors;
    std::vector<double> frequencies;
};

// Passes per run before the restart file is written and the run ends.
constexpr int dynamicsPassesPerRun = 5000;

// Why a run ended: an IRC that reached the bottom, or the restart file
// written (CPU budget, stop request or the passes of the run used up).
enum class DynamicsEnd { ircComplete, restartWritten };

// The trajectory from the job's geometry.  `start` gives the starting
// velocities: with "IRC=" its column |IRC=| (reversed for a negative
// number), with "VELOCITY" its first column; otherwise the run starts from
// rest.  This is the entry the force step calls once the normal modes are
// known ("IRC=", "DRC" with "FORCE").  The job's variables become the
// Cartesian coordinates of the real atoms.  The restart file (text,
// io.files.restart) and the density file are written when the run ends
// without reaching the bottom of an IRC; "RESTART" continues from them.
DynamicsEnd runReactionDynamics(const JobSetup& setup, CalculationState& state, JobIo& io,
                                const DynamicsStart& start, int passesPerRun = dynamicsPassesPerRun);

// " DRC" or " IRC" without "IRC=": the velocities, if any, from the deck
// ("VELOCITY", in setup.path.pathPoints).
DynamicsEnd runDynamicsFromDeck(const JobSetup& setup, CalculationState& state, JobIo& io,
                                int passesPerRun = dynamicsPassesPerRun);

}  // namespace quorb
