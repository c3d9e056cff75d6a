#pragma once
// The trajectory reporter: keeps the last three points of a reaction
// trajectory, fits a parabola in time through every quantity and prints
// points at regular intervals of time, potential energy or distance
// travelled (or every point), with the turning points of the monitored
// coordinates and of the potential energy.

#include <array>
#include <iosfwd>
#include <utility>
#include <vector>

namespace quorb {

struct CalculationState;
struct JobIo;
struct JobSetup;

// f(t) = A + B t + C t^2.
struct QuadraticFit {
    double A = 0.0, B = 0.0, C = 0.0;
    double at(double t) const { return A + B * t + C * t * t; }
};

// The parabola through (0, f0), (x1, f1), (x2, f2).
QuadraticFit fitThreePoints(double f0, double f1, double f2, double x1, double x2);

// The time nearest t = 0 at which `fit` reaches y; linear when the fit is
// nearly straight (|B/C| > 30).  With no real root, the vertex.
double timeOfValue(const QuadraticFit& fit, double y);

// Three stored values of one quantity: oldest, middle, newest.
using History = std::array<double, 3>;

// The reporter's state for one trajectory.  `turningPoints` lists the
// monitored internal coordinates as (atom, slot), both 1-based.
struct TrajectoryReporter {
    // What the driver decides at the start.
    bool monitorPotential = false;
    std::vector<std::pair<int, int>> monitoredCoordinates;

    bool started = false;
    double windowStart = 0.0;  // fs, time of the oldest stored point
    double firstInterval = 0.0, secondInterval = 0.0;  // fs
    int pointCount = 0;
    int printCount = 0;
    int printCarry = 1;
    bool isMoving = false;
    std::vector<double> firstCoordinates, initialVelocity, minimumVelocity;
    std::vector<History> internalHistory, velocityHistory, coordinateHistory;
    History totalHistory{}, potentialHistory{}, eHistory{}, wHistory{}, movementHistory{};
    History pathLength{};  // length at the oldest point, then the two later increments
    double priorityStep = 0.0;  // the energy step carries the sign of the last move
    double lastPrintedTime = 0.0;
    double lastPrintedEnergy = 0.0;
    double lastPrintedPath = 0.0;
    double lastMinimumTime = 0.0;
    bool turningReported = false;
    bool firstHeaderPrinted = false;
    // Reference atoms of the internal coordinates, fixed at the first call.
    std::vector<std::array<int, 3>> referenceAtoms;
};

// Takes the new point of the trajectory: potential (kcal/mol), the next
// step's length (s), the Cartesian coordinates and start (A, atom order),
// e (kinetic energy, or energy lost on an IRC), w (stored only), the total
// energy (the first call sets it to potential + e) and the velocities
// (cm/s).  Prints what falls in the window between the oldest and middle
// stored points.
void reportTrajectory(const JobSetup& setup, CalculationState& state, JobIo& io, TrajectoryReporter& reporter,
                      double potential, double stepSeconds, const std::vector<double>& coordinates,
                      const std::vector<double>& start, double e, double w, double& total,
                      const std::vector<double>& velocities);

// The reporter's state as free-format text groups, and back; reading
// returns false when a group is short or holds a value that is not a
// finite number.
void writeReporterState(std::ostream& out, const TrajectoryReporter& reporter, double total);
bool readReporterState(std::istream& in, TrajectoryReporter& reporter, std::size_t n, double& total);

}  // namespace quorb
