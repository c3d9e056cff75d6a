/*
 * Prints a reaction trajectory as it is integrated, at chosen steps of time, energy or path length
 * or at every integration point. Each call of reportTrajectory shifts one new point into
 * three-slot histories held in TrajectoryReporter, fits a parabola in time through the three slots
 * of every quantity, and hands offsets inside that window to printPoint, which evaluates the fits
 * there. Printing begins with the third point, because a window needs three. The reporter carries
 * all memory between calls, so one object must serve a whole run and receive its points in order.
 * writeReporterState and readReporterState store and restore that memory as lines of numbers, and
 * the two must keep the same order.
 */
#include "paths/trajectory_reporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/output_layout.h"
#include "geometry/coordinates.h"
#include "geometry/element_symbols.h"
#include "paths/restart_text.h"

namespace quorb {

namespace {

// These are Fortran-style formats for writeRecords. The items passed in the code below have to
// follow the order and types of the edit descriptors, so a format and its item list must be
// changed together.
constexpr std::string_view timePriorityLayout = "(/,' TIME PRIORITY, INTERVAL =',F4.1,' FEMTOSECONDS',/)";
constexpr std::string_view energyPriorityLayout = "(/,' KINETIC ENERGY PRIORITY, STEP =',F5.2,' KCAL/MOLE',/)";
constexpr std::string_view geometryPriorityLayout = "(/,' GEOMETRY PRIORITY, STEP =',F5.2,' ANGSTROMS',/)";
constexpr std::string_view starsLayout = "(/,20('****'))";
constexpr std::string_view correlationLayout = "(/,A,F8.5,A,F8.5,A,F8.1,A)";
constexpr std::string_view halfCycleLayout = "(/,/,A,F11.3,A)";
constexpr std::string_view drcFirstHeaderLayout =
    "(/,/,' FEMTOSECONDS  POINT  POTENTIAL +',' KINETIC  =  TOTAL     ERROR    REF%')";
constexpr std::string_view drcHeaderLayout =
    "(/,/,' FEMTOSECONDS  POINT  POTENTIAL +',' KINETIC  =  TOTAL     ERROR    REF')";
constexpr std::string_view ircFirstHeaderLayout =
    "(/,/,'     POINT   POTENTIAL  +  ','ENERGY LOST   =   TOTAL      ERROR    REF%')";
constexpr std::string_view ircHeaderLayout =
    "(/,/,'     POINT   POTENTIAL  +  ','ENERGY LOST   =   TOTAL      ERROR    REF')";
// Differs from the next layout by the leading F10.3, which takes the time; printPoint adds that
// item only when it chooses this layout. The closing I3 takes the atom number and stays without an
// item for points that carry none.
constexpr std::string_view drcLineLayout = "(F10.3,I8,F12.5,F11.5,F11.5,F10.5,' ',I5,3X,'%',A,A,I3)";
constexpr std::string_view ircLineLayout = "(I8,F14.5,F13.5,F17.5,F10.5,' ',I5,3X,'%',A,A,I3)";
constexpr std::string_view movementLayout = "(9X,A,F9.4,A)";
constexpr std::string_view cartesianTitleLayout = "(A)";
constexpr std::string_view cartesianAtomLayout = "(I4,3X,A2,3F11.5,2X,3F11.1)";
constexpr std::string_view finalGeometryLayout = "(/,/,10X,'FINAL GEOMETRY OBTAINED',33X,'CHARGE')";
constexpr std::string_view textLayout = "(A)";
constexpr std::string_view chargedAtomLayout = "(2X,A2,3(F12.6,I3),I4,2I3,F13.4,I5,A)";
// The 13X stands where the charged layout has F13.4, so the columns after it line up for atoms
// with and without a charge.
constexpr std::string_view unchargedAtomLayout = "(2X,A2,3(F12.6,I3),I4,2I3,13X,I5,A)";

constexpr double reporterDegreesPerRadian = 57.29577951;
// A fit whose |C| is not above this counts as a straight line. It has no turning point, and the
// division by 2C that would locate one is skipped.
constexpr double noCurvature = 1.0e-20;
constexpr std::size_t mostInterpolatedPoints = 100;
// Lies below the -9 that reportTrajectory tests against, so a window whose priority rule leaves
// this value untouched prints nothing.
constexpr double nothingToPrint = -10.0;

// Shifts a new value into a history: oldest <- middle <- newest <- value.
void shiftIn(History& h, double value) { h = {h[1], h[2], value}; }

QuadraticFit fitOf(const History& h, double x1, double x2) { return fitThreePoints(h[0], h[1], h[2], x1, x2); }

// Drops trailing blanks but keeps one character of an all-blank text, so a blank title still gives
// a record holding one blank. An empty text stays empty.
std::string trimmed(const std::string& text) {
    const auto end = text.find_last_not_of(' ');
    return end == std::string::npos ? text.substr(0, 1) : text.substr(0, end + 1);
}

// Two letters naming atom i: codes 65 + i/26 and 64 + i mod 26.
std::string atomTag(int i) {
    // Atom 1 gives "AA", atom 25 "AY" and atom 27 "BA"; a multiple of 26 has the second code 64,
    // so atom 26 gives "B@".
    return {static_cast<char>(65 + i / 26), static_cast<char>(64 + i % 26)};
}

// Net charges of the real atoms: core charge less the electrons on the atom.
std::vector<double> netCharges(const JobSetup& setup, const CalculationState& state) {
    // The result has an entry for real atoms only, so its index is not the atom number in a
    // geometry that contains dummy atoms; printPoint keeps a separate counter for it.
    const MoleculeBasis& b = setup.basis;
    std::vector<double> q(static_cast<std::size_t>(b.realAtomCount), 0.0);
    // Until the density matrix has been filled to its full packed size its elements cannot be
    // read; the electron count then stays zero and the bare core charges are returned.
    const bool haveDensity = state.density.P.values.size() >= packedSize(static_cast<std::size_t>(b.orbitalTotal));
    for (int a = 0; a < b.realAtomCount; ++a) {
        double electrons = 0.0;
        if (haveDensity)
            for (int k = b.firstOrbital[a]; k <= b.lastOrbital[a]; ++k) electrons += state.density.P(k, k);
        q[static_cast<std::size_t>(a)] = setup.parameters.coreCharge[static_cast<std::size_t>(b.atomElement[a])] - electrons;
    }
    return q;
}

// The fits of one call, evaluated where a point is printed.
struct WindowFits {
    // Three fits per atom, atom by atom, with the same index in all three lists: coordinate s of
    // atom i (from 0) is at 3 * i + s. The argument of every fit is the time in femtoseconds after
    // the oldest stored point.
    std::vector<QuadraticFit> coordinates, internals, velocities;
    QuadraticFit potential, e, w, total, movement, path;
};

// Says where in the window to print and how to mark the line. The label is MIN, MAX or blank, the
// kind names the sort of internal coordinate that turns, and atom 0 means that no atom number is
// printed. The blank defaults keep the width of the real marks.
struct PrintedPoint {
    double t = 0.0;       // fs from the oldest stored point
    std::string label = "   ";
    std::string kind = "  ";
    int atom = 0;
};

void printPoint(const JobSetup& setup, CalculationState& state, JobIo& io, TrajectoryReporter& r,
                const WindowFits& fits, const std::vector<double>& charges, const PrintedPoint& p) {
    // Everything geometric or energetic in the output is evaluated from the fits at p.t. The
    // charges are not interpolated: they belong to the density present when reportTrajectory was
    // called.
    std::ostream& out = io.report();
    const JobSettings& k = setup.settings;
    const bool drcLayout = k.drcAnywhere;
    // The very first header of a run ends in "REF%", later ones in "REF". The flag is saved with
    // the reporter, so a resumed run goes on with the later form.
    const bool firstHeader = !r.firstHeaderPrinted;
    r.firstHeaderPrinted = true;
    writeRecords(out, drcLayout ? (firstHeader ? drcFirstHeaderLayout : drcHeaderLayout)
                                : (firstHeader ? ircFirstHeaderLayout : ircHeaderLayout));
    const double t = p.t;
    // R is the fitted reference total, so P + K - R in the line below is the drift of the energy
    // sum, printed under ERROR.
    const double P = fits.potential.at(t), K = fits.e.at(t), R = fits.total.at(t), D = fits.movement.at(t);
    ++r.printCount;
    FormatItems line;
    if (drcLayout) line.emplace_back(r.windowStart + t);
    // pointCount - 2 is the number of the oldest point in the window: the first printing call has
    // pointCount 3 and prints 1. printCount instead numbers the printed points and appears again
    // beside each atom of the geometry.
    for (FormatItem item : std::initializer_list<FormatItem>{r.pointCount - 2, P, K, P + K, P + K - R, r.printCount,
                                                             p.label, p.kind})
        line.push_back(item);
    if (p.atom != 0) line.emplace_back(p.atom);
    writeRecords(out, drcLayout ? drcLineLayout : ircLineLayout, line);
    writeRecords(out, movementLayout, {" MOVEMENT FROM START =", D, " ANGSTROMS"});

    const GeometryTable& g = state.geometry;
    const int atoms = static_cast<int>(fits.coordinates.size() / 3);
    if (k.large) {
        writeRecords(out, cartesianTitleLayout, {"                CARTESIAN GEOMETRY           VELOCITY (IN CM/SEC)"});
        writeRecords(out, cartesianTitleLayout,
                     {"  ATOM        X          Y          Z                X          Y          Z"});
        for (int i = 0; i < atoms; ++i) {
            FormatItems items{i + 1, printingSymbol(g.atom(i + 1).element)};
            for (int s = 0; s < 3; ++s) items.emplace_back(fits.coordinates[static_cast<std::size_t>(3 * i + s)].at(t));
            for (int s = 0; s < 3; ++s) items.emplace_back(fits.velocities[static_cast<std::size_t>(3 * i + s)].at(t));
            writeRecords(out, cartesianAtomLayout, items);
        }
    }
    writeRecords(out, finalGeometryLayout);
    writeRecords(out, textLayout, {trimmed(setup.keywords.text)});
    writeRecords(out, textLayout, {trimmed(setup.firstTitle)});
    writeRecords(out, textLayout, {trimmed(setup.secondTitle)});
    std::size_t charged = 0;
    for (int i = 1; i <= atoms; ++i) {
        // Every Cartesian coordinate is a variable; atoms 1-3 lack some slots.
        std::array<int, 3> flags = {1, 1, 1};
        if (i <= 3) flags[2] = 0;
        if (i <= 2) flags[1] = 0;
        if (i == 1) flags[0] = 0;
        const std::array<int, 3>& refs = r.referenceAtoms[static_cast<std::size_t>(i - 1)];
        const int element = g.atom(i).element;
        FormatItems items{printingSymbol(element)};
        for (int s = 0; s < 3; ++s) {
            items.emplace_back(fits.internals[static_cast<std::size_t>(3 * (i - 1) + s)].at(t));
            items.emplace_back(flags[static_cast<std::size_t>(s)]);
        }
        // Atom 1 has nothing to refer to, so its first reference is printed as 0 whatever the
        // stored table holds.
        items.emplace_back(i == 1 ? 0 : refs[0]);
        items.emplace_back(refs[1]);
        items.emplace_back(refs[2]);
        // Only real atoms have an entry in charges, so the counter advances in this branch alone.
        // With a dummy as atom 2, atom 3 takes charges[1].
        if (element < dummyElement) {
            items.emplace_back(charged < charges.size() ? charges[charged] : 0.0);
            ++charged;
            items.emplace_back(r.printCount);
            items.emplace_back(atomTag(i) + "*");
            writeRecords(out, chargedAtomLayout, items);
        } else {
            items.emplace_back(r.printCount);
            items.emplace_back(atomTag(i) + "%");
            writeRecords(out, unchargedAtomLayout, items);
        }
    }
}

// Internal coordinates (degrees) of the positions, the reference atoms
// generated at the first call and kept afterwards.
std::vector<double> internalCoordinates(CalculationState& state, TrajectoryReporter& r,
                                        const std::vector<double>& coordinates) {
    const std::size_t atoms = coordinates.size() / 3;
    std::vector<Cartesian> positions(atoms);
    for (std::size_t i = 0; i < atoms; ++i)
        positions[i] = {coordinates[3 * i], coordinates[3 * i + 1], coordinates[3 * i + 2]};
    GeometryTable table;
    table.atoms.resize(atoms);
    for (std::size_t i = 0; i < atoms; ++i) table.atoms[i].element = state.geometry.atoms[i].element;
    // The reference atoms are chosen once and then frozen. If they were chosen anew at each point,
    // an angle could be measured against other atoms from one call to the next, and the parabola
    // through its history would join unrelated values. After a restart the table has been read
    // back, so the other branch runs at once. The scratch state keeps the job's own state out of
    // the conversion.
    if (r.referenceAtoms.size() != atoms) {
        CalculationState scratch;
        cartesianToInternal(scratch, positions, table, reporterDegreesPerRadian);
        r.referenceAtoms.resize(atoms);
        for (std::size_t i = 0; i < atoms; ++i) r.referenceAtoms[i] = table.atoms[i].referenceAtoms;
    } else {
        for (std::size_t i = 0; i < atoms; ++i) table.atoms[i].referenceAtoms = r.referenceAtoms[i];
        internalFromPositions(positions, table, reporterDegreesPerRadian);
    }
    // Flattened in the order of the Cartesian coordinates, so that one index serves all three
    // histories and fits.
    std::vector<double> values(3 * atoms);
    for (std::size_t i = 0; i < atoms; ++i)
        for (std::size_t s = 0; s < 3; ++s) values[3 * i + s] = table.atoms[i].coordinates[s];
    return values;
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    // Stops at the end of the shorter vector; an empty one gives 0.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) sum += a[i] * b[i];
    return sum;
}

// Runs once per trajectory, when the reporter is not yet started. A reporter restored from a
// record is already started, so its step, counters and reference energy are not reset and the
// priority line is not printed again.
void firstCall(const JobSetup& setup, JobIo& io, TrajectoryReporter& r, double potential,
               const std::vector<double>& coordinates, double e, double& total, const std::vector<double>& velocities) {
    r.started = true;
    r.firstCoordinates = coordinates;
    // Written back to the caller: this sum at the first point is the reference against which later
    // totals are compared.
    total = potential + e;
    r.turningReported = false;
    r.lastMinimumTime = 0.0;
    r.initialVelocity = r.minimumVelocity = velocities;
    // Decides whether velocity correlations are reported at minima; with a start from rest there
    // is no initial direction to compare with.
    r.isMoving = dot(velocities, velocities) > 1.0;
    r.printCarry = 1;
    r.pointCount = 1;
    r.secondInterval = 0.0;
    r.priorityStep = setup.settings.trajectoryPriorityStep;
    switch (setup.settings.trajectoryPriority) {
        case TrajectoryPriority::time:
            // Slightly below zero, so that a first interval equal to the step already exceeds it
            // in the strict comparison made by the time priority.
            r.lastPrintedTime = -1.0e-6;
            writeRecords(io.report(), timePriorityLayout, {r.priorityStep});
            break;
        case TrajectoryPriority::energy:
            writeRecords(io.report(), energyPriorityLayout, {r.priorityStep});
            break;
        case TrajectoryPriority::geometry:
            writeRecords(io.report(), geometryPriorityLayout, {r.priorityStep});
            break;
        case TrajectoryPriority::everyPoint:
            break;
    }
}

// The turning points of the monitored coordinates and of the potential
// energy inside the window.
void printTurningPoints(const JobSetup& setup, CalculationState& state, JobIo& io, TrajectoryReporter& r,
                        const WindowFits& fits, const std::vector<double>& charges,
                        const std::vector<double>& velocities) {
    // Indexed by slot - 1: slot 1 is the bond length, 2 the bond angle, 3 the dihedral.
    static constexpr std::array<const char*, 3> kinds = {"BL", "BA", "DI"};
    bool any = false;
    for (const auto& [atom, slot] : r.monitoredCoordinates) {
        // Atom and slot both count from 1. Atom 2, slot 1 gives 3 * 1 + 1 - 1 = 3, the first value
        // of the second atom.
        const std::size_t index = static_cast<std::size_t>(3 * (atom - 1) + slot - 1);
        if (index >= fits.internals.size()) continue;
        const QuadraticFit& f = fits.internals[index];
        if (std::abs(f.C) <= noCurvature) continue;
        const double vertex = -f.B / (2.0 * f.C);
        // Only the first interval counts. The second interval of this window is the first of the
        // next, so a wider range would report the same extremum twice.
        if (!(vertex > 0.0 && vertex < r.firstInterval)) continue;
        if (!any) writeRecords(io.report(), starsLayout);
        any = true;
        printPoint(setup, state, io, r, fits, charges,
                   {vertex, f.C > 0.0 ? "MIN" : "MAX", kinds[static_cast<std::size_t>(slot - 1)], atom});
    }
    if (any) writeRecords(io.report(), starsLayout);

    const QuadraticFit& f = fits.potential;
    const bool curved = std::abs(f.C) > noCurvature;
    const double vertex = curved ? -f.B / (2.0 * f.C) : 0.0;
    // The potential may turn up to 4% past the first interval, which allows for the shift of the
    // vertex between one fit and the next. With an interval of 1.0 fs, a vertex at 1.03 is printed
    // now and shows up near 0.03 in the next window; turningReported suppresses it there, and the
    // else branch then clears the flag.
    if (curved && r.monitorPotential && !r.turningReported && vertex > 0.0 && vertex < 1.04 * r.firstInterval) {
        r.turningReported = true;
        const double T = r.windowStart + vertex;
        if (f.C > 0.0) {
            if (r.isMoving) {
                const std::vector<double>& v0 = r.initialVelocity;
                const std::vector<double>& v1 = r.minimumVelocity;
                const double vv = dot(velocities, velocities);
                // Squared cosine of the angle between the present velocities and the initial ones:
                // 1 for the same or opposite direction, 0 for perpendicular. The small constant
                // prevents a division by zero. c1 does the same with the velocities kept at the
                // previous minimum.
                const double c0 = std::pow(dot(velocities, v0), 2) / (dot(v0, v0) * vv + 1.0e-10);
                const double c1 = std::pow(dot(velocities, v1), 2) / (dot(v1, v1) * vv + 1.0e-10);
                // The half-life assumes that c0 decays exponentially from 1 at time zero: c0 =
                // 0.25 at T = 100 fs gives 100 * 0.693 / 1.386 = 50 fs. Once c0 has dropped to 0.1
                // or less, nothing is printed.
                if (c0 > 0.1) {
                    writeRecords(io.report(), correlationLayout,
                                 {" COEF. OF V(0)=", c0, "   LAST V(0)", c1, "   HALF-LIFE =",
                                  -T * 0.6931472 / std::log(c0), " FEMTOSECS"});
                }
            }
            writeRecords(io.report(), halfCycleLayout, {" HALF-CYCLE TIME =", T - r.lastMinimumTime, " FEMTOSECONDS"});
            // Both are updated after printing, so the next minimum measures its cycle time and c1
            // from this one. The first cycle is measured from time zero.
            r.lastMinimumTime = T;
            r.minimumVelocity = velocities;
        }
        printPoint(setup, state, io, r, fits, charges, {vertex, f.C > 0.0 ? "MIN" : "MAX", "  ", 0});
    } else {
        r.turningReported = false;
    }
}

// INT of Fortran: truncation toward zero.
double truncated(double x) { return std::trunc(x); }

// A count of interpolated points; far more than can be printed is capped
// before it is turned into an integer.
int countOf(double x) { return static_cast<int>(std::clamp(std::trunc(x), -1.0e6, 1.0e6)); }

}  // namespace

// Finds A + B*t + C*t*t through f0 at t = 0, f1 at x1 and f2 at x2. C follows from eliminating B
// between the two differences from f0, then B from the point at x1. Values 1, 2, 5 at 0, 1, 2 give
// C = (2 - 4) / (2 - 4) = 1, B = 0, A = 1. x1 and x2 must be nonzero and different, or the
// divisions fail.
QuadraticFit fitThreePoints(double f0, double f1, double f2, double x1, double x2) {
    QuadraticFit fit;
    fit.A = f0;
    fit.C = (x2 * (f1 - f0) - x1 * (f2 - f0)) / (x1 * x1 * x2 - x1 * x2 * x2);
    fit.B = ((f1 - f0) - fit.C * x1 * x1) / x1;
    return fit;
}

// Solves fit(t) = y for t. Giving the square root the sign of B selects the root nearer to t = 0,
// the one that belongs to the window: A = 0, B = 4, C = 1, y = 5 gives (6 - 4) / 2 = 1 and not -5.
// If the parabola never reaches y, the discriminant is raised to 0 and the time of its vertex
// comes back.
double timeOfValue(const QuadraticFit& fit, double y) {
    if (fit.C != 0.0 && std::abs(fit.B / fit.C) <= 30.0) {
        const double discriminant = fit.B * fit.B - 4.0 * fit.C * (fit.A - y);
        const double s = std::copysign(std::sqrt(std::max(discriminant, 0.0)), fit.B);
        return (s - fit.B) / (2.0 * fit.C);
    }
    // Reached when the curvature is zero or the vertex lies more than 15 fs from the window's
    // start; the fit is then treated as a line. A constant fit has no solution and gives 0.
    if (fit.B == 0.0) return 0.0;
    return -(fit.A - y) / fit.B;
}

// The caller gives one integration point per call, with stepSeconds as the step leading from this
// point to the next. `total` is set here on the first call and afterwards only read, so the caller
// must keep it between calls. `start` needs as many values as `coordinates`.
void reportTrajectory(const JobSetup& setup, CalculationState& state, JobIo& io, TrajectoryReporter& r,
                      double potential, double stepSeconds, const std::vector<double>& coordinates,
                      const std::vector<double>& start, double e, double w, double& total,
                      const std::vector<double>& velocities) {
    if (!r.started) firstCall(setup, io, r, potential, coordinates, e, total, velocities);
    const std::size_t n = coordinates.size();

    const std::vector<double> charges = netCharges(setup, state);
    const std::vector<double> internals = internalCoordinates(state, r, coordinates);

    // At the first point all three slots take the same value. The scalar histories below are only
    // shifted, and they too hold three real points by the third call, before any fit is printed.
    if (r.pointCount == 1) {
        r.internalHistory.assign(n, {});
        r.velocityHistory.assign(n, {});
        r.coordinateHistory.assign(n, {});
        for (std::size_t k = 0; k < n; ++k) {
            r.internalHistory[k].fill(internals[k]);
            r.velocityHistory[k].fill(velocities[k]);
            r.coordinateHistory[k].fill(coordinates[k]);
        }
    } else {
        for (std::size_t k = 0; k < n; ++k) {
            shiftIn(r.internalHistory[k], internals[k]);
            shiftIn(r.velocityHistory[k], velocities[k]);
            shiftIn(r.coordinateHistory[k], coordinates[k]);
        }
    }
    shiftIn(r.totalHistory, total);
    shiftIn(r.potentialHistory, potential);
    shiftIn(r.eHistory, e);
    shiftIn(r.wHistory, w);

    // On the first two calls the intervals are still zero. The floor of 0.02 fs keeps x1 and x2
    // positive and apart, as fitThreePoints requires.
    const double x1 = std::max(r.firstInterval, 0.02);
    const double x2 = x1 + std::max(r.secondInterval, 0.02);
    WindowFits fits;
    fits.internals.reserve(n);
    fits.coordinates.reserve(n);
    fits.velocities.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        fits.internals.push_back(fitOf(r.internalHistory[k], x1, x2));
        fits.coordinates.push_back(fitOf(r.coordinateHistory[k], x1, x2));
        fits.velocities.push_back(fitOf(r.velocityHistory[k], x1, x2));
    }
    fits.total = fitOf(r.totalHistory, x1, x2);
    fits.potential = fitOf(r.potentialHistory, x1, x2);
    fits.e = fitOf(r.eHistory, x1, x2);
    fits.w = fitOf(r.wHistory, x1, x2);

    // Path length: the straight distance each atom moved between points.
    r.pathLength[0] += r.pathLength[1];
    // After the shift, slot 0 holds the whole path up to the oldest point, slots 1 and 2 the
    // lengths of the two intervals. The path fit therefore runs through cumulative lengths: 5.0,
    // 0.2 and 0.3 are fitted as 5.0, 5.2 and 5.5.
    r.pathLength[1] = r.pathLength[2];
    double increment = 0.0;
    for (std::size_t a = 0; a < n / 3; ++a) {
        double d2 = 0.0;
        for (std::size_t s = 0; s < 3; ++s) {
            const double d = r.coordinateHistory[3 * a + s][2] - r.coordinateHistory[3 * a + s][1];
            d2 += d * d;
        }
        increment += std::sqrt(d2);
    }
    r.pathLength[2] = increment;
    fits.path = fitThreePoints(r.pathLength[0], r.pathLength[0] + r.pathLength[1],
                               r.pathLength[0] + r.pathLength[1] + r.pathLength[2], x1, x2);

    // Mass-weighted distance from the start.
    double moved = 0.0;
    for (std::size_t a = 0; a < n / 3; ++a) {
        // An atom beyond the end of the mass table counts with mass 1.
        const double m = a < state.geometry.atomicMass.size() ? state.geometry.atomicMass[a] : 1.0;
        for (std::size_t s = 0; s < 3; ++s) {
            const double d = coordinates[3 * a + s] - start[3 * a + s];
            moved += m * d * d;
        }
    }
    shiftIn(r.movementHistory, std::sqrt(moved) / std::sqrt(2.0));
    fits.movement = fitOf(r.movementHistory, x1, x2);

    if (r.pointCount >= 3) {
        double v = nothingToPrint;
        int count = 1;
        std::vector<double> times;
        switch (setup.settings.trajectoryPriority) {
            case TrajectoryPriority::energy: {
                // Zero means that no energy has been printed yet. The start is then the multiple
                // of the step next to the oldest energy on the side of zero: -57.3 with a step of
                // 0.5 gives -57.0.
                if (r.lastPrintedEnergy == 0.0)
                    r.lastPrintedEnergy = truncated(r.potentialHistory[0] / r.priorityStep) * r.priorityStep;
                const double d = std::abs(r.potentialHistory[1] - r.lastPrintedEnergy);
                const double step = std::abs(r.priorityStep);
                if (d > step) {
                    // The stored step takes the sign of the energy change, so the targets run up
                    // or down with the potential; that is why its absolute value is taken above.
                    // From -57.0 to -58.2 with step 0.5, d = 1.2 gives two points, at -57.5 and
                    // -58.0, and -58.0 becomes the last printed energy.
                    r.priorityStep = std::copysign(step, r.potentialHistory[1] - r.lastPrintedEnergy);
                    count = countOf(d / step);
                    for (int k = 1; k <= count && times.size() < mostInterpolatedPoints; ++k)
                        times.push_back(timeOfValue(fits.potential, r.lastPrintedEnergy + k * r.priorityStep));
                    v = -0.1;
                    r.lastPrintedEnergy += count * r.priorityStep;
                }
                break;
            }
            case TrajectoryPriority::time: {
                const double step = r.priorityStep;
                if (std::abs(r.windowStart + r.firstInterval - r.lastPrintedTime) > step) {
                    // Print times lie on multiples of the step counted from time zero, and v is
                    // the offset of the last multiple at or before the window's start. With step
                    // 0.5, windowStart 1.2 and interval 0.6: k0 = 2, v = -0.2, count = 3 - 2 = 1,
                    // and the offset 0.3 means 1.5 fs. printCarry adds one to the first count and
                    // is zero from then on.
                    const double k0 = truncated(r.windowStart / step);
                    v = k0 * step - r.windowStart;
                    count = countOf(truncated((r.firstInterval + r.windowStart) / step) - k0 + r.printCarry);
                    r.printCarry = 0;
                    for (int k = 1; k <= count && times.size() < mostInterpolatedPoints; ++k)
                        times.push_back(k * step + v);
                    r.lastPrintedTime += count * step;
                }
                break;
            }
            case TrajectoryPriority::geometry: {
                // Compares the path up to the middle point, the end of the first interval, with
                // the last printed length; the second interval is left to the next call.
                const double d = r.pathLength[0] + r.pathLength[1] - r.lastPrintedPath;
                if (d > r.priorityStep) {
                    count = countOf(d / r.priorityStep);
                    for (int k = 1; k <= count && times.size() < mostInterpolatedPoints; ++k)
                        times.push_back(timeOfValue(fits.path, r.lastPrintedPath + k * r.priorityStep));
                    v = -0.1;
                    // Advances by the full count even if the list was cut at a hundred times, so
                    // points left out are not made up in a later window. The energy and time rules
                    // do the same.
                    r.lastPrintedPath += count * r.priorityStep;
                }
                break;
            }
            case TrajectoryPriority::everyPoint:
                v = 0.0;
                break;
        }
        if (v >= -9.0) {
            // Count 1 with offset 0 means the oldest stored point itself, as with everyPoint,
            // where a point is thus printed two calls after it came in. Turning points are looked
            // for in this branch alone. The -0.1 set by the energy and geometry rules steers a
            // single interpolated point to the other branch.
            if (count == 1 && v == 0.0) {
                printPoint(setup, state, io, r, fits, charges, {0.0, "   ", "  ", 0});
                printTurningPoints(setup, state, io, r, fits, charges, velocities);
            } else {
                // A priority far below one integration step asks for more
                // points than are worth printing: the first hundred are.
                for (double t : times) printPoint(setup, state, io, r, fits, charges, {t, "   ", "  ", 0});
            }
        }
    }

    ++r.pointCount;
    // Moves the window on by one point: time zero of the next fits is the present middle point,
    // and the intervals shift along with the histories. This must come last, as the printing above
    // still uses the old values. The factor 1.0e15 turns seconds into femtoseconds.
    r.windowStart += r.firstInterval;
    r.firstInterval = r.secondInterval;
    r.secondInterval = stepSeconds * 1.0e15;
}

namespace {

// One group is one line, which the reader takes back by its expected length. Seventeen significant
// digits restore a double exactly, so a resumed run continues from the same values.
void writeGroup(std::ostream& out, const std::vector<double>& values) {
    char text[32];
    for (double v : values) {
        std::snprintf(text, sizeof text, "%.17g", v);
        out << ' ' << text;
    }
    out << '\n';
}

void appendColumn(std::vector<double>& values, const std::vector<History>& h, std::size_t slot) {
    for (const History& x : h) values.push_back(x[slot]);
}

}  // namespace

// Flags and counters are written as numbers too, so the record has a single format. The monitored
// coordinates and the monitorPotential switch are not in it and have to be set separately on the
// reporter of a resumed run.
void writeReporterState(std::ostream& out, const TrajectoryReporter& r, double total) {
    writeGroup(out, r.firstCoordinates);
    writeGroup(out, r.initialVelocity);
    writeGroup(out, r.minimumVelocity);
    for (const std::vector<History>* h : {&r.internalHistory, &r.velocityHistory, &r.coordinateHistory}) {
        for (std::size_t slot = 0; slot < 3; ++slot) {
            std::vector<double> column;
            appendColumn(column, *h, slot);
            writeGroup(out, column);
        }
    }
    // Slot 0 of the scalar histories is left out because the next shift discards it. All three
    // path lengths are needed, as slot 0 there is a running sum. The reader expects exactly these
    // 20 values, then the 8 of the next group.
    writeGroup(out, {double(r.pointCount), r.isMoving ? 1.0 : 0.0, double(r.printCarry), r.totalHistory[1],
                     r.totalHistory[2], r.potentialHistory[1], r.potentialHistory[2], r.eHistory[1], r.eHistory[2],
                     r.firstInterval, r.secondInterval, r.wHistory[1], r.wHistory[2], r.pathLength[0],
                     r.pathLength[1], r.pathLength[2], r.windowStart, double(r.printCount), total, r.lastPrintedPath});
    // What a resumed run needs beyond that to print the points the
    // uninterrupted run would have printed.
    writeGroup(out, {r.movementHistory[1], r.movementHistory[2], r.lastPrintedTime, r.lastPrintedEnergy,
                     r.priorityStep, r.lastMinimumTime, r.turningReported ? 1.0 : 0.0,
                     r.firstHeaderPrinted ? 1.0 : 0.0});
    std::vector<double> refs;
    for (const std::array<int, 3>& a : r.referenceAtoms)
        for (int k : a) refs.push_back(k);
    writeGroup(out, refs);
}

// n is the number of Cartesian coordinates, three per atom, and must match the run that wrote the
// record. False means a group could not be read or a value was refused; fields read before that
// point are already overwritten, so the reporter should not be used after a failure.
bool readReporterState(std::istream& in, TrajectoryReporter& r, std::size_t n, double& total) {
    std::vector<double> g;
    for (std::vector<double>* v : {&r.firstCoordinates, &r.initialVelocity, &r.minimumVelocity}) {
        if (!readNumberLine(in, n, g)) return false;
        *v = g;
    }
    for (std::vector<History>* h : {&r.internalHistory, &r.velocityHistory, &r.coordinateHistory}) {
        h->assign(n, {});
        for (std::size_t slot = 0; slot < 3; ++slot) {
            if (!readNumberLine(in, n, g)) return false;
            for (std::size_t k = 0; k < n; ++k) (*h)[k][slot] = g[k];
        }
    }
    if (!readNumberLine(in, 20, g)) return false;
    r.pointCount = static_cast<int>(g[0]);
    r.isMoving = g[1] != 0.0;
    r.printCarry = static_cast<int>(g[2]);
    // The zero fills the slot that was not saved; the next reportTrajectory call shifts it out
    // before any fit is made.
    r.totalHistory = {0.0, g[3], g[4]};
    r.potentialHistory = {0.0, g[5], g[6]};
    r.eHistory = {0.0, g[7], g[8]};
    r.firstInterval = g[9];
    r.secondInterval = g[10];
    r.wHistory = {0.0, g[11], g[12]};
    r.pathLength = {g[13], g[14], g[15]};
    r.windowStart = g[16];
    r.printCount = static_cast<int>(g[17]);
    total = g[18];
    r.lastPrintedPath = g[19];
    if (!readNumberLine(in, 8, g)) return false;
    r.movementHistory = {0.0, g[0], g[1]};
    r.lastPrintedTime = g[2];
    r.lastPrintedEnergy = g[3];
    r.priorityStep = g[4];
    r.lastMinimumTime = g[5];
    r.turningReported = g[6] != 0.0;
    r.firstHeaderPrinted = g[7] != 0.0;
    const std::size_t atoms = n / 3;
    if (!readNumberLine(in, 3 * atoms, g)) return false;
    r.referenceAtoms.assign(atoms, {});
    for (std::size_t i = 0; i < atoms; ++i)
        for (std::size_t k = 0; k < 3; ++k) {
            const double ref = g[3 * i + k];
            // A reference atom must be a whole number from 0 to the atom count, 0 standing for no
            // reference. The comparison with floor also turns away a NaN, which passes both range
            // tests.
            if (ref < 0.0 || ref > static_cast<double>(atoms) || ref != std::floor(ref)) return false;
            r.referenceAtoms[i][k] = static_cast<int>(ref);
        }
    // A record with no counted point is refused. Otherwise `started` keeps the next
    // reportTrajectory call from running firstCall over the restored values.
    r.started = r.pointCount >= 1;
    return r.started;
}

}  // namespace quorb
