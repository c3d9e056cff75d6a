/*
 * Integrates the motion of the atoms in time on the energy surface; with very strong damping the
 * same loop follows the gradient downhill instead. runReactionDynamics makes the geometry
 * Cartesian, reads a restart file or sets starting velocities, then repeats one pass: step from
 * the last gradients, evaluate with COMPFG, choose the next time step, report. TrajectoryState
 * carries the motion between passes, and writeRestart and readRestart must agree on its fields and
 * their order. The loop ends when the path is complete, or with a restart file when passes or time
 * run out.
 */
#include "paths/reaction_dynamics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/output_layout.h"
#include "common/record_checksum.h"
#include "common/regular_file.h"
#include "common/run_clock.h"
#include "common/stop_job.h"
#include "common/upper_case.h"
#include "energy/heat_of_formation.h"
#include "geometry/coordinates.h"
#include "optimize/restart_file.h"
#include "paths/restart_text.h"
#include "paths/trajectory_reporter.h"
#include "scf/density_matrix.h"
#include "scf/scf_driver.h"

namespace quorb {

namespace {

constexpr std::string_view symmetryDroppedLayout = "(A)";
constexpr std::string_view dampingLayout = "(/,/,10X,' DAMPING FACTOR FOR KINETIC ENERGY =',F12.6)";
constexpr std::string_view excessLayout = "(/,/,10X,' EXCESS KINETIC ENERGY ENTERED INTO SYSTEM =',F12.6)";
constexpr std::string_view restartedLayout =
    "(/,/,10X,'CALCULATION RESTARTED, CURRENT',' KINETIC ENERGY=',F10.5,/,/)";
constexpr std::string_view tooSmallLayout = "(A,F7.2,A)";
constexpr std::string_view oneQuantumLayout = "(A,F10.3,A,/,A)";
constexpr std::string_view ircCompleteLayout = "(/,/,' IRC CALCULATION COMPLETE ')";
constexpr std::string_view outOfTimeLayout = "(/,/,10X,' RUNNING OUT OF TIME, RESTART FILE WRITTEN')";
constexpr std::string_view unreadableLayout =
    "(/,/,10X,'RESTART FILE ',A,' CANNOT BE USED TO RESTART THE TRAJECTORY:',/,10X,A)";
constexpr std::string_view geometryRecordLayout = "(3F19.13)";
constexpr std::string_view velocityRecordLayout = "(3F19.3)";

// The restart file names its kind and size on its first line.
constexpr std::string_view restartMark = " QUORB TRAJECTORY RESTART, COORDINATES:";
constexpr std::string_view geometryHeading = " CARTESIAN GEOMETRY PARAMETERS IN ANGSTROMS";
constexpr std::string_view velocityHeading = " VELOCITY FOR EACH CARTESIAN COORDINATE, IN CM/SEC";
constexpr std::string_view gradientHeading = " FIRST, SECOND, AND THIRD-ORDER GRADIENTS, ETC";
constexpr std::string_view endMark = " END OF TRAJECTORY RESTART";
constexpr std::string_view identityMark = " HAMILTONIAN AND ELEMENTS:";
// The name the header of a restart file would give the trajectory.
constexpr std::string_view trajectoryLayout = "DRC";

// Gradient in kcal/mol/A over a mass in amu to an acceleration in cm/s^2;
// (1/2) sum m v^2 in amu cm^2/s^2 to kcal/mol; cm to A; s to fs.
constexpr double accelerationFactor = 4.184e18;
// One kcal is 4.184e10 erg, which gives this factor; accelerationFactor is 1e8 times larger
// because its gradient is per angstrom, 1e-8 cm.
constexpr double kineticFactor = 4.184e10;
constexpr double angstromPerCm = 1.0e8;
constexpr double femtosecondsPerSecond = 1.0e15;
constexpr double kcalPerWavenumber = 0.0028585086;
// The single-precision value of 0.2 kcal/mol.
constexpr double startedKineticEnergy = 0.20000000298023224;
// A gradient norm in kcal/mol/A; above it the motion counts as started even when the atoms were at
// rest.
constexpr double startedGradientNorm = 3.0;

// Times are in seconds, energies in kcal/mol, x in angstroms and velocities in cm/s. The three
// gradients are kept after multiplication by accelerationFactor, so that dividing by the mass
// gives cm/s^2. A velocity is held with its sign reversed: a positive one lowers its coordinate,
// because the loop subtracts the step from x.
struct TrajectoryState {
    std::vector<double> x, velocities, startGeometry, gradient, previousGradient, olderGradient;
    double totalEnergy = 0.0, potentialEnergy = 0.0, kineticEnergy = 0.0, energyLost = 0.0;
    // The 10 s of previousStep is vastly longer than a real step, so a gradient change divided by
    // it comes to practically nothing on the first pass.
    double timeStep = 1.0e-16, previousStep = 10.0, olderStep = 0.0;
    int stepCounter = 1;
    double GNORM = 0.0;
    bool energyReferenceSet = false;
    double deviationNorm = 0.0;
    // Kept in the restart file too, so that a resumed run goes on as the
    // interrupted one would have.
    std::vector<double> deviationSum;
    double excessEnergy = 0.0;
    // True while excessEnergy has still to be given to the system; startVelocities clears it once
    // the velocities carry that energy.
    bool pendingEnergy = true;
    bool motionStarted = false;
    double lastIrcEnergy = 0.0;
    double damping = 1.0;
};

struct DynamicsSettings {
    double halfLife = 0.0;  // fs, floored at 1.0e-6 in size
    double precisionFactor = 1.0;
    bool ircStepControl = false;
    bool ircReporting = false;
};

double norm(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x * x;
    return std::sqrt(sum);
}

// k counts Cartesian coordinates, three to an atom, so 3, 4 and 5 belong to the atom with index 1.
// An atom beyond the end of the mass list counts as 1 amu.
double massOf(const CalculationState& state, std::size_t k) {
    const std::size_t atom = k / 3;
    return atom < state.geometry.atomicMass.size() ? state.geometry.atomicMass[atom] : 1.0;
}

// Seventeen significant digits bring a double back unchanged, so a resumed run continues from the
// exact values. The longest such text has 24 characters and fits the buffer.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

void writeGroup(std::ostream& out, const std::vector<double>& values) {
    for (double v : values) out << ' ' << number(v);
    out << '\n';
}

// The geometry becomes the Cartesian coordinates of the real atoms, in
// order; returns, per deck atom, its number among the real atoms (0 for
// dummies).
std::vector<int> makeCartesian(const JobSetup& setup, CalculationState& state, std::ostream& report) {
    GeometryTable& g = state.geometry;
    // Numbers go in deck order to atoms that are neither dummies nor translation vectors: carbon,
    // dummy, hydrogen gives 1, 0, 2. The caller needs them to translate marked coordinates, so
    // they are worked out even when the geometry is Cartesian already.
    std::vector<int> realNumber(static_cast<std::size_t>(g.atomCount()), 0);
    int real = 0;
    for (int i = 1; i <= g.atomCount(); ++i)
        if (g.atom(i).element != dummyElement && g.atom(i).element != translationVectorElement)
            realNumber[static_cast<std::size_t>(i - 1)] = ++real;
    if (g.cartesian) return realNumber;
    const std::vector<Cartesian> xyz = buildCartesian(setup, state, report, g);
    GeometryTable cartesian;
    cartesian.cartesian = true;
    cartesian.inputWasInternal = g.inputWasInternal;
    // massOf looks the masses up by position in the new table, so the list has to run over the
    // real atoms.
    cartesian.atomicMass = g.atomicMass;
    for (int i = 1; i <= g.atomCount(); ++i) {
        const int r = realNumber[static_cast<std::size_t>(i - 1)];
        if (r == 0 || static_cast<std::size_t>(r) > xyz.size()) continue;
        GeometryAtom atom;
        atom.element = g.atom(i).element;
        atom.coordinates = xyz[static_cast<std::size_t>(r - 1)];
        cartesian.atoms.push_back(atom);
    }
    // g refers to state.geometry, so this replaces the table of the state itself; the deck's own
    // atoms are gone from it afterwards.
    g = cartesian;
    return realNumber;
}

[[noreturn]] void stopUnreadable(JobIo& io, std::string_view why) {
    stopWithError(io, formatRecords(unreadableLayout, {io.files.restart.string(), why}));
}

// Values in fixed fields of `width` columns, `perLine` to a line.
bool readFixedRecords(std::istream& in, std::size_t count, std::size_t width, std::vector<double>& values) {
    values.clear();
    std::string line;
    while (values.size() < count) {
        if (!std::getline(in, line)) return false;
        // The condition amounts to at < line.size(), so a last field shorter than width is still
        // read: with fields of 19, a line of 50 columns gives a third field from columns 39 to 50.
        // A blank field ends the line but not the reading.
        for (std::size_t at = 0; at + width <= line.size() + (width - 1) && values.size() < count; at += width) {
            const std::string field = line.substr(at, width);
            if (field.find_first_not_of(' ') == std::string::npos) break;
            char* end = nullptr;
            const double v = std::strtod(field.c_str(), &end);
            // A field must be one finite number with nothing but blanks behind it.
            if (end == field.c_str() || std::string(end).find_first_not_of(' ') != std::string::npos ||
                !std::isfinite(v))
                return false;
            values.push_back(v);
        }
    }
    return true;
}

bool readHeading(std::istream& in, std::string_view heading) {
    std::string line;
    return std::getline(in, line) && line == heading;
}

// The SCF state carried from one point to the next, so that the first SCF
// of a resumed run is the one the interrupted run would have made: the
// scalars, then each array as its length and values.
std::array<std::vector<double>*, 8> carriedArrays(ScfCarryOver& c) {
    // This order is the order in the file and has to match sizes in readScfCarryOver. The pointers
    // lead into c, which must outlive them.
    return {&c.previousDensity[0], &c.previousDensity[1], &c.twoBackDiagonal[0], &c.twoBackDiagonal[1], &c.C,
            &c.EIGS,           &c.betaVectors,      &c.betaEigenvalues};
}

// Takes a copy because carriedArrays wants an object that can be changed. Flags go out as 1 or 0,
// so that the scalars make one plain line of numbers.
void writeScfCarryOver(std::ostream& out, ScfCarryOver c) {
    writeGroup(out, {c.shiftTarget, c.previousShiftTarget, c.densityChange, c.betaDensityChange, c.energyChange,
                     c.levelShift, c.betaLevelShift, c.fastMode ? 1.0 : 0.0, c.densitySettled ? 1.0 : 0.0});
    for (std::vector<double>* v : carriedArrays(c)) {
        std::vector<double> group{static_cast<double>(v->size())};
        group.insert(group.end(), v->begin(), v->end());
        writeGroup(out, group);
    }
}

bool readScfCarryOver(std::istream& in, const MoleculeBasis& basis, ScfCarryOver& c) {
    std::vector<double> g;
    if (!readNumberLine(in, 9, g)) return false;
    c.shiftTarget = g[0];
    c.previousShiftTarget = g[1];
    c.densityChange = g[2];
    c.betaDensityChange = g[3];
    c.energyChange = g[4];
    c.levelShift = g[5];
    c.betaLevelShift = g[6];
    c.fastMode = g[7] != 0.0;
    c.densitySettled = g[8] != 0.0;
    const auto m = static_cast<std::size_t>(basis.orbitalTotal);
    const std::array<std::size_t, 8> sizes = {packedSize(m), packedSize(m), m, m, m * m, m, m * m, m};
    const std::array<std::vector<double>*, 8> arrays = carriedArrays(c);
    for (std::size_t k = 0; k < arrays.size(); ++k) {
        std::string line;
        if (!std::getline(in, line)) return false;
        std::istringstream words(line);
        double count = -1.0;
        // An array is either empty or of its full length, and testing this first keeps the
        // conversion to an unsigned count in range. The line is then read again with the count as
        // its first number: m * m values with m = 6 make 37 numbers.
        if (!(words >> count) || (count != 0.0 && count != static_cast<double>(sizes[k]))) return false;
        std::istringstream rest(line);
        if (!readNumberLine(rest, static_cast<std::size_t>(count) + 1, g)) return false;
        arrays[k]->assign(g.begin() + 1, g.end());
    }
    return true;
}

// The Hamiltonian and the elements of the atoms, on the line after the mark.
void writeIdentity(std::ostream& out, const RestartFileHeader& header) {
    // Elements 8, 1 and 1 end the line with 3 8 1 1, the count first so that readIdentity knows
    // how many follow. The method has to be a single word, as it is read back up to the next
    // blank.
    out << identityMark << ' ' << header.method << ' ' << header.elements.size();
    for (std::int32_t e : header.elements) out << ' ' << e;
    out << '\n';
}

bool readIdentity(std::istream& in, std::string& method, std::vector<std::int32_t>& elements) {
    std::string line;
    if (!std::getline(in, line) || line.rfind(identityMark, 0) != 0) return false;
    std::istringstream words(line.substr(identityMark.size()));
    std::size_t count = 0;
    // The count is limited before it sizes the list, so a damaged number cannot ask for an
    // enormous one.
    if (!(words >> method >> count) || count > static_cast<std::size_t>(restartCounterLimit)) return false;
    elements.assign(count, 0);
    for (std::int32_t& e : elements)
        if (!(words >> e)) return false;
    std::string rest;
    return !(words >> rest);
}

// The file is text, written whole (with the density file) and closed by
// the CRC-32 of the text, as every restart file is (writeRestartFiles).
void writeRestart(const JobSetup& setup, const CalculationState& state, JobIo& io, const TrajectoryState& t,
                  const TrajectoryReporter& reporter) {
    const std::size_t n = t.x.size();
    std::ostringstream out;
    // The records go out in the order in which readRestart takes them; a change here needs the
    // same change there.
    out << restartMark << ' ' << n << '\n';
    writeIdentity(out, restartHeaderFor(setup, state, trajectoryLayout));
    writeRecords(out, "(A)", {geometryHeading});
    // This fixed-layout copy of the geometry and the velocities is rounded. A resumed run ends up
    // with the full-precision lines written further down.
    FormatItems xs;
    appendItems(xs, t.x);
    writeRecords(out, geometryRecordLayout, xs);
    writeRecords(out, "(A)", {velocityHeading});
    FormatItems vs;
    appendItems(vs, t.velocities);
    writeRecords(out, velocityRecordLayout, vs);
    writeRecords(out, "(A)", {gradientHeading});
    writeGroup(out, t.gradient);
    writeGroup(out, t.previousGradient);
    writeGroup(out, t.olderGradient);
    // Eleven values that readRestart picks out by position; the counter and the flag travel as
    // doubles.
    writeGroup(out, {t.totalEnergy, t.potentialEnergy, t.kineticEnergy, t.previousStep, t.timeStep, t.olderStep,
                     double(t.stepCounter), t.GNORM, t.energyReferenceSet ? 1.0 : 0.0, t.energyLost,
                     t.deviationNorm});
    writeReporterState(out, reporter, t.totalEnergy);
    writeGroup(out, t.deviationSum);
    writeGroup(out, {t.excessEnergy, t.pendingEnergy ? 1.0 : 0.0, t.motionStarted ? 1.0 : 0.0, t.lastIrcEnergy,
                     t.damping});
    writeGroup(out, t.x);  // both at full precision
    writeGroup(out, t.velocities);
    writeScfCarryOver(out, scfCarryOver(state));
    out << endMark << '\n';
    // The densities go out in the same call as the text, so that both describe the same point.
    writeRestartFiles(io, std::move(out).str(), {{io.files.density, densityFileBytes(setup, state)}});
}

void readRestart(const JobSetup& setup, CalculationState& state, JobIo& io, TrajectoryState& t,
                 TrajectoryReporter& reporter) {
    // t.x already has the size of the present molecule, and the stored arrays over the coordinates
    // are read at that length.
    const std::size_t n = t.x.size();
    FileContents file = readRegularFile(io.files.restart);
    if (file.absent) stopUnreadable(io, "THE FILE DOES NOT EXIST");
    if (!file.ok) stopUnreadable(io, upperCaseText(file.problem));
    if (file.bytes.empty()) stopUnreadable(io, "THE FILE IS EMPTY");
    if (file.bytes.rfind(restartMark, 0) != 0) stopUnreadable(io, "IT IS NOT A TRAJECTORY RESTART FILE");
    // The checksum is taken off here, so the parsing below sees just the text that writeRestart
    // composed.
    if (!verifyAndStripChecksum(file.bytes)) stopUnreadable(io, "IT IS DAMAGED: ITS CHECKSUM DOES NOT MATCH ITS TEXT");
    std::istringstream in(std::move(file.bytes));
    std::string line;
    std::getline(in, line);
    std::size_t stored = 0;
    if (std::sscanf(line.c_str() + restartMark.size(), "%zu", &stored) != 1 || stored != n) {
        stopUnreadable(io, "IT WAS WRITTEN FOR " + std::to_string(stored) + " COORDINATES, THIS MOLECULE HAS " +
                               std::to_string(n));
    }
    std::string method;
    std::vector<std::int32_t> elements;
    if (!readIdentity(in, method, elements)) stopUnreadable(io, "IT IS DAMAGED AT THE HAMILTONIAN AND ELEMENTS");
    checkRestartIdentity(io, method, elements, restartHeaderFor(setup, state, trajectoryLayout));
    std::vector<double> g;
    // stopUnreadable does not return, so once a test below has passed, its values can be indexed
    // without another check of their number.
    const auto damaged = [&](std::string_view what) { stopUnreadable(io, "IT IS DAMAGED AT THE " + std::string(what)); };
    if (!readHeading(in, geometryHeading) || !readFixedRecords(in, n, 19, t.x)) damaged("COORDINATES");
    if (!readHeading(in, velocityHeading) || !readFixedRecords(in, n, 19, t.velocities)) damaged("VELOCITIES");
    if (!readHeading(in, gradientHeading)) damaged("GRADIENTS");
    for (std::vector<double>* v : {&t.gradient, &t.previousGradient, &t.olderGradient})
        if (!readNumberLine(in, n, *v)) damaged("GRADIENTS");
    if (!readNumberLine(in, 11, g)) damaged("ENERGIES");
    t.totalEnergy = g[0];
    t.potentialEnergy = g[1];
    t.kineticEnergy = g[2];
    t.previousStep = g[3];
    t.timeStep = g[4];
    t.olderStep = g[5];
    // The step counter is stored as a double: a whole number in range, or the file is damaged.
    if (!(g[6] >= 1.0 && g[6] <= restartCounterLimit && std::trunc(g[6]) == g[6])) damaged("ENERGIES");
    t.stepCounter = static_cast<int>(g[6]);
    t.GNORM = g[7];
    t.energyReferenceSet = g[8] != 0.0;
    t.energyLost = g[9];
    t.deviationNorm = g[10];
    // Written so that a NaN step fails too. The step becomes a divisor in the following passes,
    // where zero could not be used.
    if (t.stepCounter < 1 || !(t.timeStep > 0.0)) damaged("ENERGIES");
    double total = 0.0;
    // total merely receives the value stored with the reporter; t.totalEnergy keeps the one from
    // the energies line.
    if (!readReporterState(in, reporter, n, total)) damaged("REPORTER STATE");
    if (!readNumberLine(in, n, t.deviationSum)) damaged("DEVIATIONS");
    if (!readNumberLine(in, 5, g)) damaged("WORK VALUES");
    t.excessEnergy = g[0];
    t.pendingEnergy = g[1] != 0.0;
    t.motionStarted = g[2] != 0.0;
    t.lastIrcEnergy = g[3];
    t.damping = g[4];
    // These replace the rounded values from the fixed-layout records.
    if (!readNumberLine(in, n, t.x)) damaged("COORDINATES");
    if (!readNumberLine(in, n, t.velocities)) damaged("VELOCITIES");
    ScfCarryOver carryOver;
    if (!readScfCarryOver(in, setup.basis, carryOver)) damaged("SCF STATE");
    // The calculation state is left alone until here; the numbers read so far went into t,
    // reporter and carryOver.
    readDensityFile(setup, state, io, setup.basis.uhf);
    applyScfCarryOver(state, carryOver);
    if (!std::getline(in, line) || line != endMark) damaged("END");
}

// The half-life decides the kind of run. With neither a value nor drcAnywhere it is 0 and damping
// is nearly total; drcAnywhere alone gives 1.0e6 fs, practically none. The function also sets
// excessEnergy and energyReferenceSet in t, which readRestart overwrites when a run is resumed.
DynamicsSettings readDynamicsSettings(const JobSettings& k, std::ostream& report, TrajectoryState& t) {
    DynamicsSettings s;
    s.precisionFactor = k.dynamicsPrecise ? 0.5 : 1.0;
    double halfLife = 0.0;
    if (k.drcHalfLifeFs) {
        halfLife = *k.drcHalfLifeFs;
        writeRecords(report, dampingLayout, {halfLife});
    } else if (k.drcAnywhere) {
        halfLife = 1.0e6;
    }
    if (k.excessKineticEnergy) {
        t.excessEnergy = *k.excessKineticEnergy;
        writeRecords(report, excessLayout, {t.excessEnergy});
    }
    t.energyReferenceSet = !k.ircWithMode && halfLife < 1.0;
    // The half-life is a divisor in the damping, so zero becomes 1.0e-6 with its sign kept. That
    // value meets both limits below; 1.0e-4 fs would get the IRC step control but not the IRC
    // reporting.
    if (std::abs(halfLife) < 1.0e-6) halfLife = std::signbit(halfLife) ? -1.0e-6 : 1.0e-6;
    s.halfLife = halfLife;
    s.ircStepControl = std::abs(halfLife) < 0.001;
    s.ircReporting = std::abs(halfLife) < 1.0e-5;
    return s;
}

// The starting velocities of a fresh run, with the energy they carry.
void startVelocities(const JobSettings& k, const CalculationState& state, std::ostream& report,
                     const DynamicsStart& start, const DynamicsSettings& s, TrajectoryState& t) {
    const std::size_t n = t.x.size();
    // Without a mode or given velocities the atoms start at rest, and pendingEnergy stays true.
    if (!k.ircWithMode && !k.dynamicsVelocities) return;
    // A negative mode takes the same vector backwards, and 0 counts as 1. With 9 coordinates, mode
    // -2 uses elements 9 to 17 with their signs changed; elements beyond the end of the vectors
    // count as 0.
    int mode = k.ircMode.value_or(1);
    double sign = 1.0;
    if (mode < 0) {
        sign = -1.0;
        mode = -mode;
    }
    mode = std::max(mode, 1);
    const std::size_t column = static_cast<std::size_t>(mode - 1) * n;
    for (std::size_t i = 0; i < n; ++i)
        t.velocities[i] = column + i < start.modeVectors.size() ? sign * start.modeVectors[column + i] : 0.0;

    // Takes out the drift of the centre of mass, except for velocities given without an energy,
    // which are used as they are. Masses 1 and 3 with velocities 4 and 0 have momentum 4 over mass
    // 4; taking off 1 leaves 3 and -1, whose momenta cancel.
    if (!(k.dynamicsVelocities && t.excessEnergy <= 1.0e-5)) {
        std::array<double, 3> momentum{};
        double totalMass = 0.0;
        for (std::size_t i = 0; i < n; ++i) momentum[i % 3] += massOf(state, i) * t.velocities[i];
        for (std::size_t a = 0; a < n / 3; ++a) totalMass += massOf(state, 3 * a);
        if (totalMass > 0.0)
            for (std::size_t i = 0; i < n; ++i) t.velocities[i] -= momentum[i % 3] / totalMass;
    }
    // E is twice the kinetic energy in amu cm^2/s^2, so 0.5 * E / kineticFactor is that energy in
    // kcal/mol.
    double E = 0.0;
    for (std::size_t i = 0; i < n; ++i) E += massOf(state, i) * t.velocities[i] * t.velocities[i];

    if (k.dynamicsVelocities) {
        // Velocities given without an energy define it themselves, so the scale below comes out as
        // 1.
        if (t.excessEnergy < 1.0e-5) t.excessEnergy = 0.5 * E / kineticFactor;
    } else if (t.excessEnergy < 1.0e-5) {
        if (std::abs(s.halfLife) <= 0.001) {
            t.excessEnergy = 0.3;
        } else {
            const std::size_t m = static_cast<std::size_t>(mode - 1);
            const double f = m < start.frequencies.size() ? start.frequencies[m] : 0.0;
            // One quantum of 105 cm^-1 is 0.300 kcal/mol, so the fixed amount takes over where a
            // quantum would fall below it. A missing frequency counts as 0 and ends here too; 1000
            // cm^-1 gives 2.86 kcal/mol.
            if (f <= 105.0) {
                writeRecords(report, tooSmallLayout,
                             {" THE VIBRATIONAL FREQUENCY (", f, " IS TOO SMALL FOR ONE QUANTUM TO BE USED"});
                writeRecords(report, "(A)", {" INSTEAD 0.3KCAL/MOLE WILL BE USED TO START THE IRC"});
                t.excessEnergy = 0.3;
            } else {
                writeRecords(report, oneQuantumLayout,
                             {" BY DEFAULT, ONE QUANTUM OF ENERGY, EQUIVALENT TO", f, " CM(-1)",
                              " WILL BE USED TO START THE DRC"});
                t.excessEnergy = f * kcalPerWavenumber;
                writeRecords(report, tooSmallLayout, {" THIS REPRESENTS AN ENERGY OF", t.excessEnergy, " KCALS/MOLE"});
            }
        }
    }
    // A zero starting vector carries no direction: the run starts from
    // rest and the energy is given once the motion has started.
    if (E <= 0.0) return;
    // Energy goes with the square of the velocity, hence the root: from 2 to 8 kcal/mol the
    // velocities double. excessEnergy keeps its value, because the loop adds it to the potential
    // to form the total energy.
    const double scale = std::sqrt(t.excessEnergy / (0.5 * E / kineticFactor));
    t.pendingEnergy = false;
    if (scale > 1.0e-10)
        for (double& v : t.velocities) v *= scale;
}

}  // namespace

// Changes the state for good: its geometry becomes Cartesian and its variables become the
// coordinates of the atoms, whatever was marked in the deck. At least one pass is made, even if
// passesPerRun is 0.
DynamicsEnd runReactionDynamics(const JobSetup& jobSetup, CalculationState& state, JobIo& io,
                                const DynamicsStart& start, int passesPerRun) {
    std::ostream& report = io.report();
    const JobSettings& k = jobSetup.settings;
    double clockReference = cpuSeconds(io.clock);

    // Symmetry relations would tie coordinates that the motion moves apart.
    std::optional<JobSetup> withoutSymmetry;
    if (jobSetup.symmetry.count() > 0) {
        writeRecords(report, symmetryDroppedLayout, {"  SYMMETRY SPECIFIED, BUT CANNOT BE USED IN DRC"});
        withoutSymmetry = jobSetup;
        withoutSymmetry->symmetry.relations.clear();
    }
    // The relations are removed from a copy, as the caller's setup is const. The code below has to
    // use setup and not jobSetup, or the relations would come back.
    const JobSetup& setup = withoutSymmetry ? *withoutSymmetry : jobSetup;

    const std::vector<int> realNumber = makeCartesian(setup, state, report);

    // Turning points: the potential when atom 1 was marked, and every other
    // marked coordinate.
    TrajectoryReporter reporter;
    // Has to run before state.variables is cleared, since the marks are in it. Atom numbers of the
    // deck are turned into numbers among the real atoms; a mark on a dummy gives 0 and is left
    // out.
    if (k.drcWord) {
        for (std::size_t i = 0; i < state.variables.count; ++i) {
            const OptimizationVariable& v = state.variables.entries[i];
            if (i == 0 && v.atom == 1) {
                reporter.monitorPotential = true;
                continue;
            }
            const int r = v.atom >= 1 && static_cast<std::size_t>(v.atom) <= realNumber.size()
                              ? realNumber[static_cast<std::size_t>(v.atom - 1)]
                              : 0;
            if (r != 0) reporter.monitoredCoordinates.emplace_back(r, v.slot);
        }
    }

    TrajectoryState t;
    // The variables become the three coordinates of each atom in order, so index q belongs to atom
    // q / 3, on which massOf and the loops over atoms depend.
    state.variables.clear();
    for (int i = 1; i <= state.geometry.atomCount(); ++i)
        for (int slot = 1; slot <= 3; ++slot)
            state.variables.append(i, slot, state.geometry.atom(i).coordinates[static_cast<std::size_t>(slot - 1)]);
    const std::size_t n = state.variables.count;
    t.x.resize(n);
    for (std::size_t i = 0; i < n; ++i) t.x[i] = state.variables.entries[i].value;
    // Taken from the input in a resumed run as well, since the restart file does not hold it.
    t.startGeometry = t.x;
    t.velocities.assign(n, 0.0);
    t.gradient.assign(n, 0.0);
    t.previousGradient.assign(n, 0.0);
    t.olderGradient.assign(n, 0.0);
    t.deviationSum.assign(n, 0.0);
    state.gradientVector.assign(n, 0.0);

    // Comes before readRestart, so a resumed run takes its half-life from the present settings,
    // but its energies and last damping from the file.
    const DynamicsSettings s = readDynamicsSettings(k, report, t);
    double timeLeft = k.timeLimitSeconds - 4.0;

    const bool resumed = k.restart && !k.ircWithMode;
    if (resumed) {
        readRestart(setup, state, io, t, reporter);
        writeRecords(report, restartedLayout, {t.kineticEnergy});
    } else {
        t.stepCounter = 1;
        startVelocities(k, state, report, start, s, t);
    }
    // The first pass of a fresh run only evaluates the starting point.
    double velocityWeight = resumed ? 1.0 : 0.0;

    for (int pass = 1;; ++pass) {
        // i is 2 on the first pass of a fresh run. The tests on it let in terms that need earlier
        // points only once those points exist.
        const int i = t.stepCounter + 1;
        double f = 1.0;
        if (i > 3) {
            // Nudges the velocities so that kinetic plus potential energy returns to totalEnergy.
            // Half the relative error is enough, as energy goes with the square: 0.4 missing at a
            // kinetic energy of 10 gives about 1.02 when damping is weak. The 0.001 keeps the
            // divisor from zero, and the clamp holds back large jumps.
            f = 1.0 + 0.5 * (t.totalEnergy - (t.kineticEnergy + t.potentialEnergy)) /
                          (t.kineticEnergy * t.damping + 0.001);
            f = std::clamp(f, 0.8, 1.3);
        }
        // Extra energy joins a reference that has been fixed; before that
        // it is part of the reference itself.
        if (t.pendingEnergy && t.energyReferenceSet &&
            (t.kineticEnergy > startedKineticEnergy || t.motionStarted || k.dynamicsGeometryOk)) {
            t.totalEnergy += t.excessEnergy;
            t.excessEnergy = 0.0;
            t.pendingEnergy = false;
        }
        const double dt = t.timeStep;
        // The root is taken because d multiplies velocities while the half-life is that of the
        // kinetic energy. A step of 0.1 fs with a half-life of 1.0e-6 fs underflows to 0, so the
        // floor gives 1.0e-18 and the velocity is all but wiped out. With 1.0e6 fs the factor is
        // almost exactly 1.
        t.damping = std::sqrt(std::max(std::pow(0.5, dt * femtosecondsPerSecond / s.halfLife), 1.0e-36));
        const double d = t.damping;

        // The Taylor step from the last three gradients.
        double kineticSum = 0.0, stepEnergyLost = 0.0;
        const double tau = t.previousStep;
        // tau reaches back to the previous point and S to the one before that, both measured from
        // the newest gradient.
        const double S = t.previousStep + t.olderStep;
        const bool started = t.motionStarted || k.dynamicsGeometryOk || t.GNORM > startedGradientNorm;
        for (std::size_t q = 0; q < n; ++q) {
            const double m = massOf(state, q);
            const double g = t.gradient[q], g1 = t.previousGradient[q], g2 = t.olderGradient[q];
            double& v = t.velocities[q];
            const double a = g / m;
            double b = 0.0, c = 0.0;
            if (i <= 4) {
                // Change of the acceleration per fs along a straight line through the last two
                // gradients.
                b = (g - g1) / m / (tau * 1.0e15);
            } else {
                // Curvature from three gradients at uneven distances in time. Apart from the unit
                // factor the divisor is -S * tau * olderStep, so it does not vanish while the
                // steps are positive.
                c = ((g1 - g) * S - (g2 - g) * tau) * (2.0 / m) / (S * tau * tau * 1.0e30 - S * S * 1.0e30 * tau);
                b = ((g - g1) - 0.5 * c * tau * tau * 1.0e30) / m / (tau * 1.0e15);
            }
            // A Taylor series in dt, with 1/2, 1/6 and 1/24 as its factors; 1.0e15 and 1.0e30 undo
            // the units per fs and per fs^2. x moves with the velocity from before this step, so
            // it has to be updated ahead of v.
            t.x[q] -= angstromPerCm * (dt * dt * dt * 1.0e15 * 0.16666 * b + 0.5 * dt * dt * a +
                                       velocityWeight * dt * v + dt * dt * dt * dt * 1.0e30 * 0.0416666 * c);
            v += dt * a + 0.5 * dt * dt * 1.0e15 * b + dt * dt * dt * 1.0e30 * 0.166666 * c;
            if (started) {
                t.motionStarted = true;
                // Has to come before v is damped: multiplying v by d removes the share 1 - d * d
                // of the kinetic energy it has here.
                stepEnergyLost += (1.0 - d * d) * v * v * m;
                v = d * v * f;
            }
            kineticSum += v * v * m;
        }
        velocityWeight = 1.0;
        // The reference needs the potential of the starting point, known
        // from the second pass on.
        if (started && i > 2) {
            if (!t.energyReferenceSet) {
                // potentialEnergy still belongs to the point before this step. With the energy
                // given to the system it forms the total that the factor f steers towards, and
                // losses counted before that are dropped.
                t.totalEnergy = t.potentialEnergy + t.excessEnergy;
                t.excessEnergy = 0.0;
                t.energyLost = 0.0;
                stepEnergyLost = 0.0;
            }
            t.energyReferenceSet = true;
        }
        t.kineticEnergy = 0.5 * kineticSum / kineticFactor;
        // kineticEnergy is already damped, so the value before damping is that over d * d, and the
        // total falls by the difference: 9.9 with d * d = 0.99 was 10.0 and costs 0.1. Near-total
        // damping is kept out, as d * d can then be as small as 1.0e-36.
        if (t.energyReferenceSet && std::abs(s.halfLife) > 1.0e-5)
            t.totalEnergy = t.totalEnergy - t.kineticEnergy / (d * d) + t.kineticEnergy;
        t.energyLost += 0.5 * stepEnergyLost / kineticFactor;

        // The new point.
        t.olderGradient = t.previousGradient;
        t.previousGradient = t.gradient;
        const double previousPotential = t.potentialEnergy;
        std::fill(state.gradientVector.begin(), state.gradientVector.end(), 0.0);
        t.potentialEnergy = COMPFG(setup, state, io, t.x, true, true);
        state.heatOfFormation = t.potentialEnergy;
        for (std::size_t q = 0; q < n; ++q) {
            t.gradient[q] = state.gradientVector[q];
            state.variables.entries[q].value = t.x[q];
        }
        if (i >= 4) {
            for (std::size_t atom = 0; atom < n / 3; ++atom) {
                double g2 = 0.0, v2 = 0.0;
                for (std::size_t s3 = 0; s3 < 3; ++s3) {
                    g2 += t.gradient[3 * atom + s3] * t.gradient[3 * atom + s3];
                    v2 += t.velocities[3 * atom + s3] * t.velocities[3 * atom + s3];
                }
                // Brings the atom's velocity to the length of its gradient before the two are
                // added up. The 1.0e-20 avoids a division by zero for an atom at rest.
                const double ratio = std::sqrt(g2 / (v2 + 1.0e-20));
                for (std::size_t s3 = 0; s3 < 3; ++s3)
                    t.deviationSum[3 * atom + s3] += t.gradient[3 * atom + s3] + ratio * t.velocities[3 * atom + s3];
            }
            t.deviationNorm = norm(t.deviationSum);
        }
        // Taken before the conversion below, so GNORM is in kcal/mol/A, the unit of
        // startedGradientNorm.
        t.GNORM = norm(t.gradient);
        state.GNORM = t.GNORM;
        for (double& g : t.gradient) g *= accelerationFactor;
        // The first point has no predecessor; setting both gradients equal makes the first change
        // zero instead of a jump from nothing.
        if (i == 2) t.previousGradient = t.gradient;
        t.olderStep = t.previousStep;
        t.previousStep = dt;
        double err = 0.0;
        for (std::size_t q = 0; q < n; ++q) {
            // Divided back to kcal/mol/A, so err is in the square of that unit.
            const double change = (t.gradient[q] - t.previousGradient[q]) / accelerationFactor;
            err += change * change;
        }

        double nextStep = 0.0;
        if (s.ircStepControl) {
            const double energy = t.potentialEnergy + t.energyLost;
            // Steers the energy change of a step towards 5.0e-5 kcal/mol at a precision factor of
            // 1. A change of 8.0e-4 gives the ratio 0.0625, whose fourth root halves the step;
            // growth is held to the fourth root of 2, about 1.19.
            nextStep = dt * std::pow(std::min(2.0, s.precisionFactor * 5.0e-5 /
                                                       (std::abs(energy - t.lastIrcEnergy) + 1.0e-20)),
                                     0.25);
            t.lastIrcEnergy = energy;
            // A rising potential ends the path. Up to i = 6 no rise counts, and up to 31 only one
            // above 0.001 kcal/mol. This last point is not passed to reportTrajectory, and no
            // restart file is written.
            if ((i > 6 && t.potentialEnergy - previousPotential > 0.001) ||
                (i > 31 && t.potentialEnergy > previousPotential)) {
                writeRecords(report, ircCompleteLayout);
                return DynamicsEnd::ircComplete;
            }
        } else {
            // The step grows by at most 5 percent. An err of 20 halves it at a precision factor of
            // 1, and dynamicsPrecise cuts it to a quarter.
            nextStep = dt * std::min(1.05, s.precisionFactor * 10.0 / (err + 1.0e-4));
        }
        t.timeStep = std::max(nextStep, 1.0e-16);

        // Near-total damping leaves hardly any kinetic energy to show, so the IRC reports the
        // energy taken out so far instead.
        const double e = s.ircReporting ? t.energyLost : t.kineticEnergy;
        const double w = s.ircReporting ? t.deviationNorm : stepEnergyLost;
        reportTrajectory(setup, state, io, reporter, t.potentialEnergy, t.timeStep, t.x, t.startGeometry, e, w,
                         t.totalEnergy, t.velocities);

        checkStopRequest(io);
        const double now = cpuSeconds(io.clock);
        const double stepSeconds = now - clockReference;
        clockReference = now;
        timeLeft -= stepSeconds;
        // timeLeft began four seconds short of the limit, and another pass is made only if three
        // of the last length fit into it. A pass of 20 s with 50 s left ends the run here.
        if (pass >= passesPerRun || 3.0 * stepSeconds > timeLeft) {
            // The resumed run continues with the next pass.
            ++t.stepCounter;
            writeRestart(setup, state, io, t, reporter);
            writeRecords(report, outOfTimeLayout);
            return DynamicsEnd::restartWritten;
        }
        ++t.stepCounter;
    }
}

// Hands over the path points of the deck as starting vectors. With dynamicsVelocities set and no
// mode number, startVelocities takes the first n of them as velocities and does not look at the
// frequencies.
DynamicsEnd runDynamicsFromDeck(const JobSetup& setup, CalculationState& state, JobIo& io, int passesPerRun) {
    DynamicsStart start;
    start.modeVectors = setup.path.pathPoints;
    start.frequencies = setup.path.pathPoints;
    return runReactionDynamics(setup, state, io, start, passesPerRun);
}

}  // namespace quorb
