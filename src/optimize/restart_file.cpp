/*
 * Saves an interrupted optimisation or reaction path as a binary image and reads it back to
 * continue the run. optimizerRestart picks the direction from counters.restartMode: a dump builds
 * header and records in memory, then replaces the restart and density files together; a restore
 * verifies checksum and header before parsing records. Records carry a length but no number or
 * field names, so each writer and its reader must handle the same values in the same order.
 * Expected lengths come from the current job's variables and basis, which is why the header must
 * match first. A time-up dump also prints an input deck.
 */
#include "optimize/restart_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ostream>
#include <sstream>
#include <type_traits>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/job_stop.h"
#include "common/output_layout.h"
#include "common/record_checksum.h"
#include "common/regular_file.h"
#include "common/stop_job.h"
#include "common/upper_case.h"
#include "geometry/coordinates.h"
#include "geometry/element_symbols.h"
#include "geometry/symmetry.h"
#include "optimize/restart_records.h"
#include "scf/density_matrix.h"
#include "scf/scf_driver.h"

namespace quorb {

namespace {

// The file starts with these eight characters, then the layout name padded
// to eight characters and the variable and atom counts (32-bit each).
constexpr std::array<char, 8> restartMagic = {'Q', 'U', 'O', 'R', 'B', 'R', 'S', 'T'};
constexpr std::size_t layoutNameLength = 8;
// 8 + 8 + 2 * 4 = 24 bytes. The method name and the element list follow this part and are read
// separately, once the counts have been compared with the job's.
constexpr std::size_t headerBytes = restartMagic.size() + layoutNameLength + 2 * sizeof(std::int32_t);
constexpr std::size_t methodNameLength = 8;

// Turns the radians of the geometry table into the degrees of a deck. The rounding, about 3e-9
// degrees per radian, is far below the six decimals printed.
constexpr double reportDegreesPerRadian = 57.29577951;

constexpr std::string_view restoringLayout = "(/,/,10X,' RESTORING DATA FROM DISK',/)";
constexpr std::string_view noFileLayout = "(/,/,10X,'NO RESTART FILE EXISTS!')";
constexpr std::string_view functionLayout = "(10X,'FUNCTION =',F13.6,/,/)";
constexpr std::string_view foreignFileLayout =
    "(/,/,10X,'RESTART FILE ',A,' WAS NOT WRITTEN BY THIS PROGRAM',/,10X,'IT CANNOT BE USED TO RESTART THE "
    "CALCULATION')";
constexpr std::string_view otherLayoutLayout =
    "(/,/,10X,'RESTART FILE ',A,' HOLDS A ',A,' RESTART',/,10X,'THIS CALCULATION NEEDS A ',A,' RESTART')";
constexpr std::string_view otherMoleculeLayout =
    "(/,/,10X,'RESTART FILE ',A,' WAS WRITTEN FOR',I4,' VARIABLES AND',I4,' ATOMS',/,10X,"
    "'THIS CALCULATION HAS',I4,' VARIABLES AND',I4,' ATOMS')";
constexpr std::string_view truncatedLayout =
    "(/,/,10X,'RESTART FILE ',A,' IS TRUNCATED OR DAMAGED AT RECORD',I3,/,10X,"
    "'IT CANNOT BE USED TO RESTART THE CALCULATION')";
constexpr std::string_view notWrittenLayout =
    "(/,/,10X,'RESTART FILE ',A,' COULD NOT BE WRITTEN',/,10X,A,/,10X,'THE PREVIOUS RESTART AND DENSITY FILES ARE "
    "KEPT AS THEY WERE')";
constexpr std::string_view unreadableLayout = "(/,/,10X,'RESTART FILE ',A,' CANNOT BE READ: ',A)";
constexpr std::string_view damagedLayout =
    "(/,/,10X,'RESTART FILE ',A,' IS DAMAGED: ITS CHECKSUM DOES NOT MATCH ITS RECORDS',/,10X,"
    "'IT CANNOT BE USED TO RESTART THE CALCULATION')";
constexpr std::string_view otherMethodLayout =
    "(/,/,10X,'RESTART FILE ',A,' WAS WRITTEN WITH THE ',A,' HAMILTONIAN',/,10X,'THIS CALCULATION USES ',A)";
constexpr std::string_view otherElementsLayout =
    "(/,/,10X,'RESTART FILE ',A,' WAS WRITTEN FOR OTHER ELEMENTS',/,10X,"
    "'ATOM',I4,' IS ELEMENT',I4,' THERE AND ELEMENT',I4,' HERE')";

constexpr std::string_view stoppedLayout = "(/,' == QUORB STOPPED, RESTART WRITTEN ==')";
constexpr std::string_view timeUpLayout = "(/,/,10X,'- - - - - - - TIME UP - - - - - - -',/,/)";
constexpr std::string_view noSaddleRestartLayout =
    "(/,/,10X,' NO RESTART EXISTS FOR SADDLE',/,/,10X,' HERE IS A DATA-FILE FILES THAT MIGHT BE SUITABLE',/,10X,"
    "' FOR RESTARTING THE CALCULATION',/,/,/)";
constexpr std::string_view terminatedLayout = "(/,/,/,10X,'CALCULATION TERMINATED HERE')";
constexpr std::string_view dumpingLayout =
    "(/,/,10X,' - THE CALCULATION IS BEING DUMPED TO DISK',/,10X,'   RESTART IT USING THE MAGIC WORD \"RESTART\"')";
constexpr std::string_view currentHeatLayout = "(/,/,10X,'CURRENT VALUE OF HEAT OF FORMATION =',F12.6)";
constexpr std::string_view textLayout = "(A)";
constexpr std::string_view deckAtomLayout = "(2X,A2,3(F12.6,I3),I4,2I3)";
// I4 fills the same four columns as 2X,A2 in the atom layout, so the closing record's number
// fields line up with those of the atoms.
constexpr std::string_view deckEndLayout = "(I4,3(F12.6,I3),I4,2I3)";
constexpr std::string_view symmetryLayout = "(3(I4,','))";

// Length of record 1: nine 32-bit words and eleven doubles (nine optimiser reals, the time and the
// heat), 36 + 88 = 124 bytes. It has to change together with putBlocks and getBlocks, or the
// length check rejects every restart.
constexpr std::size_t blockBytes = 9 * sizeof(std::int32_t) + 11 * sizeof(double);

// Record number 0 in the message stands for the header.
[[noreturn]] void stopTruncated(JobIo& io, int recordNumber) {
    stopWithError(io, formatRecords(truncatedLayout, {io.files.restart.string(), recordNumber}));
}

// Record 9: the SCF state carried between calls, so that a resumed run's
// next SCF is the one the interrupted run would have made.  Nine scalars,
// eight presence marks, then the arrays at their full sizes (zero where absent).
struct CarryOverSizes {
    std::size_t packed, orbitals, square;
};

CarryOverSizes carryOverSizes(const MoleculeBasis& basis) {
    const auto n = static_cast<std::size_t>(basis.orbitalTotal);
    return {packedSize(n), n, n * n};
}

// The 17 doubles are the nine scalars and eight marks. The arrays add two packed densities, four
// vectors of orbital length (two diagonals, two eigenvalue sets) and two square matrices. The
// length depends on the basis alone, so a reader can check it before looking at any mark.
std::size_t carryOverBytes(const MoleculeBasis& basis) {
    const CarryOverSizes z = carryOverSizes(basis);
    return (17 + 2 * z.packed + 4 * z.orbitals + 2 * z.square) * sizeof(double);
}

// Flags and presence marks are written as 1.0 or 0.0, which keeps the record a plain run of
// doubles.
void putCarryOver(RecordBytes& r, const MoleculeBasis& basis, const ScfCarryOver& c) {
    const CarryOverSizes z = carryOverSizes(basis);
    for (double v : {c.shiftTarget, c.previousShiftTarget, c.densityChange, c.betaDensityChange, c.energyChange,
                     c.levelShift, c.betaLevelShift, c.fastMode ? 1.0 : 0.0, c.densitySettled ? 1.0 : 0.0})
        r.put(v);
    // The order of this table is the order in the file; getCarryOver holds the same table and both
    // must be edited together.
    const std::array<std::pair<const std::vector<double>*, std::size_t>, 8> arrays = {{
        {&c.previousDensity[0], z.packed}, {&c.previousDensity[1], z.packed}, {&c.twoBackDiagonal[0], z.orbitals},
        {&c.twoBackDiagonal[1], z.orbitals}, {&c.C, z.square}, {&c.EIGS, z.orbitals}, {&c.betaVectors, z.square},
        {&c.betaEigenvalues, z.orbitals}}};
    // An array counts as present when it has exactly its full size. One of another size is marked
    // 0.0 and its values are replaced by zeros, so a partly filled array is not carried over.
    for (const auto& [v, size] : arrays) r.put(v->size() == size ? 1.0 : 0.0);
    for (const auto& [v, size] : arrays) r.put(v->size() == size ? *v : std::vector<double>{}, size);
}

// Fills c field by field, so after a false return it holds a mixture of stored values;
// readScfCarryOverRecord stops the job in that case.
bool getCarryOver(RecordCursor& r, const MoleculeBasis& basis, ScfCarryOver& c) {
    const CarryOverSizes z = carryOverSizes(basis);
    for (double* v : {&c.shiftTarget, &c.previousShiftTarget, &c.densityChange, &c.betaDensityChange,
                      &c.energyChange, &c.levelShift, &c.betaLevelShift})
        *v = r.get<double>();
    c.fastMode = r.get<double>() != 0.0;
    c.densitySettled = r.get<double>() != 0.0;
    const std::array<std::pair<std::vector<double>*, std::size_t>, 8> arrays = {{
        {&c.previousDensity[0], z.packed}, {&c.previousDensity[1], z.packed}, {&c.twoBackDiagonal[0], z.orbitals},
        {&c.twoBackDiagonal[1], z.orbitals}, {&c.C, z.square}, {&c.EIGS, z.orbitals}, {&c.betaVectors, z.square},
        {&c.betaEigenvalues, z.orbitals}}};
    std::array<bool, 8> present{};
    // All eight marks precede the first array, so they are collected before any array is read.
    for (std::size_t k = 0; k < arrays.size(); ++k) present[k] = r.get<double>() != 0.0;
    for (std::size_t k = 0; k < arrays.size(); ++k) {
        auto& [v, size] = arrays[k];
        v->clear();
        // An absent array is still read, because its zeros take up room in the record and skipping
        // them would shift every array behind it. It is emptied afterwards, so that the SCF sees
        // it as missing and not as a matrix of zeros.
        r.get(*v, size);
        if (!present[k]) v->clear();
    }
    return !r.damaged;
}

// Both dump and restore get their header here. A job with a reaction path therefore refuses a
// plain optimisation's file, and the reverse, before it can misread records 5 and 6, which only
// the path layout has.
RestartFileHeader expectedHeader(const JobSetup& setup, const CalculationState& state) {
    return restartHeaderFor(setup, state, setup.path.defined() ? pathLayout : optimizerLayout);
}

// These spellings are stored in the header and compared as text on restart, so altering one makes
// existing files fail the check. They must fit in eight characters; a longer name would be cut
// when written and then differ from the expected one.
std::string methodName(Hamiltonian method) {
    switch (method) {
        case Hamiltonian::mndo: return "MNDO";
        case Hamiltonian::am1: return "AM1";
        case Hamiltonian::pm3: return "PM3";
        case Hamiltonian::mindo3: return "MINDO/3";
    }
    return "UNKNOWN";
}

// Fixed-width text field of the header.
void writeName(std::ostream& out, const std::string& text, std::size_t width) {
    // A longer text is cut and a shorter one padded with blanks: "AM1" is stored with five blanks
    // after it, filling eight characters.
    std::string name = text.substr(0, width);
    name.resize(width, ' ');
    out.write(name.data(), static_cast<std::streamsize>(width));
}

std::string readName(std::istream& in, std::size_t width) {
    std::string name(width, ' ');
    in.read(name.data(), static_cast<std::streamsize>(width));
    // For an all-blank field find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // text is erased and an empty name results. A short read is not reported here; the caller
    // tests the stream.
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
}

// The word order here is the file format of record 1, and getBlocks reads the same sequence. The
// mode of the dump itself is stored as well, so a restore brings that mode back into the counters.
void putBlocks(RecordBytes& r, const OptimizerCounters& c, const OptimizerReals& q, double time, double energy) {
    r.put(c.cycle);
    r.put(c.updateCount);
    r.put(c.eventCount);
    r.put(static_cast<std::int32_t>(c.rebuildPending ? 1 : 0));
    r.put(c.savedScfCount);
    for (std::int32_t s : c.spare) r.put(s);
    r.put(static_cast<std::int32_t>(c.restartMode));
    for (double v : {q.alpha, q.cosine, q.directionNorm, q.predictedDrop, q.probeStep, q.attemptReferenceEnergy,
                     q.cycleTimeEstimate, q.earlierRunsSeconds, q.searchCosine})
        r.put(v);
    r.put(time);
    r.put(energy);
}

// False when the stored words are not those of a dump.
bool getBlocks(RecordCursor& r, OptimizerCounters& c, OptimizerReals& q, double& time, double& energy) {
    c.cycle = r.get<std::int32_t>();
    c.updateCount = r.get<std::int32_t>();
    c.eventCount = r.get<std::int32_t>();
    // The rebuild flag and the mode stay plain integers until they have been checked, so no
    // out-of-range number is turned into a bool or a RestartMode.
    const std::int32_t rebuild = r.get<std::int32_t>();
    c.savedScfCount = r.get<std::int32_t>();
    for (std::int32_t& s : c.spare) s = r.get<std::int32_t>();
    const std::int32_t mode = r.get<std::int32_t>();
    for (double* v : {&q.alpha, &q.cosine, &q.directionNorm, &q.predictedDrop, &q.probeStep,
                      &q.attemptReferenceEnergy, &q.cycleTimeEstimate, &q.earlierRunsSeconds, &q.searchCosine})
        *v = r.get<double>();
    time = r.get<double>();
    energy = r.get<double>();
    // The accepted modes 0 to 2 cover the three values of RestartMode; adding a mode means
    // widening this range.
    if ((rebuild != 0 && rebuild != 1) || mode < 0 || mode > 2) return false;
    // Both ends are inclusive: 0 and 100000000 pass, -1 and 100000001 make the record count as
    // damaged.
    for (std::int32_t counter : {c.cycle, c.updateCount, c.eventCount, c.savedScfCount})
        if (counter < 0 || counter > restartCounterLimit) return false;
    // The first spare word may hold only 0 or 1; the other spare words are taken as they are.
    if (c.spare[0] != 0 && c.spare[0] != 1) return false;
    c.rebuildPending = rebuild == 1;
    c.restartMode = static_cast<RestartMode>(mode);
    return true;
}

// Record 1: the state blocks, the CPU time and the heat.
void readStateBlocks(JobIo& io, std::istream& in, double& time, double& energy, OptimizerCounters& counters,
                     OptimizerReals& reals) {
    // The record is decoded into local copies, and the caller's counters, reals, time and heat
    // change only after it has passed its checks.
    OptimizerCounters c;
    OptimizerReals q;
    double t = 0.0, e = 0.0;
    readCheckedRecord(io, in, 1, blockBytes, [&](RecordCursor& r) { return getBlocks(r, c, q, t, e); });
    counters = c;
    reals = q;
    time = t;
    energy = e;
}

// Records 2-4: the point with the probe gradient, the last point with the
// gradient, the inverse Hessian.
void readPointRecords(CalculationState& state, JobIo& io, std::istream& in, std::vector<double>& xparam,
                      std::vector<double>& probeGradient, std::vector<double>& lastPoint) {
    OptimizerState& st = state.optimizer;
    // The count is the current job's. It equals the file's because restore has already compared
    // the headers, so the lengths computed from it are those the dump used.
    const std::size_t n = state.variables.count;
    const std::size_t vectorBytes = n * sizeof(double);
    // Two vectors of n doubles: with three variables the record must be 2 * 3 * 8 = 48 bytes long.
    // The values go straight into their destinations, so unlike record 1 an error found later
    // leaves them overwritten.
    readCheckedRecord(io, in, 2, 2 * vectorBytes, [&](RecordCursor& r) {
        r.get(xparam, n);
        r.get(probeGradient, n);
        return true;
    });
    readCheckedRecord(io, in, 3, 2 * vectorBytes, [&](RecordCursor& r) {
        r.get(lastPoint, n);
        r.get(state.gradientVector, n);
        return true;
    });
    readCheckedRecord(io, in, 4, packedSize(n) * sizeof(double), [&](RecordCursor& r) {
        // The matrix is sized first so that its dimension agrees with the packed values read into
        // it.
        st.inverseHessian.resize(n);
        r.get(st.inverseHessian.values, packedSize(n));
        return true;
    });
}

// Records 5-6 of a reaction path: the variables and the reaction
// coordinate at the last three path points, and the next point.
void readPathRecords(CalculationState& state, JobIo& io, std::istream& in) {
    PathHistory& path = state.optimizer.path;
    const std::size_t n = state.variables.count;
    // The three path points of one variable lie together, followed by those of the next variable.
    // Four variables give 3 * 4 * 8 = 96 bytes.
    readCheckedRecord(io, in, 5, 3 * n * sizeof(double), [&](RecordCursor& r) {
        path.variableHistory.resize(n);
        for (std::array<double, 3>& h : path.variableHistory)
            for (double& v : h) v = r.get<double>();
        return true;
    });
    // One 32-bit index and three doubles, 4 + 24 = 28 bytes.
    readCheckedRecord(io, in, 6, sizeof(std::int32_t) + 3 * sizeof(double), [&](RecordCursor& r) {
        path.pointIndex = r.get<std::int32_t>();
        for (double& v : path.coordinateHistory) v = r.get<double>();
        // Negative: the path stopped between points, before that point began.
        return path.pointIndex >= -restartCounterLimit && path.pointIndex <= restartCounterLimit;
    });
}

// Records 7-8: the full-SCF corrections of the gradient, and the gradient
// at the start of the interrupted cycle, so that the first update after
// the restart uses the true gradient change.
void readGradientRecords(CalculationState& state, JobIo& io, std::istream& in) {
    // The two gradients are separate records of n doubles each. As their lengths are equal, the
    // length check could not tell them apart if the order here and in writeGradientRecords
    // differed.
    const std::size_t n = state.variables.count;
    readCheckedRecord(io, in, 7, n * sizeof(double), [&](RecordCursor& r) {
        r.get(state.gradientErrors, n);
        return true;
    });
    readCheckedRecord(io, in, 8, n * sizeof(double), [&](RecordCursor& r) {
        r.get(state.optimizer.lastGradient, n);
        return true;
    });
}

// Record 10: the optimiser's cycle bookkeeping.
void readCycleState(CalculationState& state, JobIo& io, std::istream& in) {
    FlepoCycleState& c = state.optimizer.cycleState;
    // One energy, three counts and three flags, all stored as doubles: 56 bytes.
    readCheckedRecord(io, in, 10, 7 * sizeof(double), [&](RecordCursor& r) {
        c.lastLoweringEnergy = r.get<double>();
        // Counts stored as doubles: whole numbers in range, or the record is damaged.
        bool counts = true;
        // Reads one count and remembers any failure in counts, while reading goes on so that the
        // later fields stay in place. 12.0 gives 12; -1.0, 2.5 or a NaN gives 0 and marks the
        // record as damaged. The test comes before the cast because converting a double outside
        // the int range is undefined.
        const auto count = [&]() {
            const double v = r.get<double>();
            const bool good = std::isfinite(v) && v >= 0.0 && v <= restartCounterLimit && std::trunc(v) == v;
            counts = counts && good;
            return good ? static_cast<int>(v) : 0;
        };
        c.stationaryCycles = count();
        c.smallSteps = count();
        c.gradientAttempts = count();
        c.justRebuilt = r.get<double>() != 0.0;
        c.lowerFound = r.get<double>() != 0.0;
        c.searchConverged = r.get<double>() != 0.0;
        return counts;
    });
}

// The first restore of the process prints what it does and the heat it read.
void restore(const JobSetup& setup, CalculationState& state, JobIo& io, double& time, std::vector<double>& xparam,
             std::vector<double>& probeGradient, std::vector<double>& lastPoint, double& energy,
             OptimizerCounters& counters, OptimizerReals& reals) {
    // Puts the optimiser, the SCF state and the caller's vectors back as dump left them. The order
    // of the calls follows the order of the records in the file.
    OptimizerState& st = state.optimizer;
    if (st.firstRestore) writeRecords(io.report(), restoringLayout);

    // The whole file is in memory and its checksum verified before anything is parsed, so the
    // record checks that follow work on bytes that are as they were written.
    std::istringstream in(readRestartFileBytes(io), std::ios::binary);
    checkRestartHeader(io, in, expectedHeader(setup, state));

    readStateBlocks(io, in, time, energy, counters, reals);
    // Printed as soon as record 1 is in, so the report shows this heat even when a later record
    // stops the job.
    if (st.firstRestore) writeRecords(io.report(), functionLayout, {energy});
    readPointRecords(state, io, in, xparam, probeGradient, lastPoint);
    // Without a path, record 4 is followed directly by record 7. The numbers are labels for the
    // error messages and are not stored, so the gap does no harm.
    if (setup.path.defined()) readPathRecords(state, io, in);
    readGradientRecords(state, io, in);
    restoreScfState(setup, state, io, in, 9);  // record 9: the SCF state for the next SCF
    readCycleState(state, io, in);
    // Cleared last, so only a restore that went through to the end silences the messages of the
    // next one.
    st.firstRestore = false;
}

// Appends one record, its values put by `put`.
template <typename Put>
void writeRecord(std::ostream& out, Put put) {
    // The values are gathered in a buffer first because the record's length has to be written
    // ahead of them.
    RecordBytes r;
    put(r);
    writeRestartRecord(out, r.bytes);
}

// Records 2-4: the point with the probe gradient, the last point with the
// gradient, the inverse Hessian.
void writePointRecords(std::ostream& out, const CalculationState& state, const std::vector<double>& xparam,
                       const std::vector<double>& probeGradient, const std::vector<double>& lastPoint) {
    // Each vector is written with an explicit length n, since readPointRecords expects exactly
    // that many values whatever the vector's own size.
    const std::size_t n = state.variables.count;
    writeRecord(out, [&](RecordBytes& r) {
        r.put(xparam, n);
        r.put(probeGradient, n);
    });
    writeRecord(out, [&](RecordBytes& r) {
        r.put(lastPoint, n);
        r.put(state.gradientVector, n);
    });
    writeRecord(out, [&](RecordBytes& r) { r.put(state.optimizer.inverseHessian.values, packedSize(n)); });
}

// Records 5-6 of a reaction path.
void writePathRecords(std::ostream& out, const PathHistory& path, std::size_t n) {
    writeRecord(out, [&](RecordBytes& r) {
        // The loop runs over the job's n variables and not over the stored history. Variables
        // without a history are written as zeros, which keeps the record at the 3 * n doubles that
        // readPathRecords demands.
        for (std::size_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) r.put(i < path.variableHistory.size() ? path.variableHistory[i][k] : 0.0);
    });
    writeRecord(out, [&](RecordBytes& r) {
        r.put(static_cast<std::int32_t>(path.pointIndex));
        for (double v : path.coordinateHistory) r.put(v);
    });
}

// Records 7-8: the full-SCF corrections of the gradient, the gradient at
// the start of the cycle.
void writeGradientRecords(std::ostream& out, const CalculationState& state) {
    const std::size_t n = state.variables.count;
    writeRecord(out, [&](RecordBytes& r) { r.put(state.gradientErrors, n); });
    writeRecord(out, [&](RecordBytes& r) { r.put(state.optimizer.lastGradient, n); });
}

// Record 10: the optimiser's cycle bookkeeping.
void writeCycleState(std::ostream& out, const FlepoCycleState& c) {
    // Counts and flags become doubles so that the record has one element type. A double holds
    // every 32-bit integer exactly, so the counts come back unchanged.
    writeRecord(out, [&](RecordBytes& r) {
        for (double v : {c.lastLoweringEnergy, double(c.stationaryCycles), double(c.smallSteps),
                         double(c.gradientAttempts), c.justRebuilt ? 1.0 : 0.0, c.lowerFound ? 1.0 : 0.0,
                         c.searchConverged ? 1.0 : 0.0})
            r.put(v);
    });
}

void dump(const JobSetup& setup, CalculationState& state, JobIo& io, double time, const std::vector<double>& xparam,
          const std::vector<double>& probeGradient, const std::vector<double>& lastPoint, double energy,
          const OptimizerCounters& counters, const OptimizerReals& reals) {
    // The image is assembled in memory, so the files on disk are not touched until every record is
    // ready. The sequence of calls below has to stay the same as in restore.
    std::ostringstream out(std::ios::binary);
    writeRestartHeader(out, expectedHeader(setup, state));
    writeRecord(out, [&](RecordBytes& r) { putBlocks(r, counters, reals, time, energy); });
    writePointRecords(out, state, xparam, probeGradient, lastPoint);
    if (setup.path.defined()) writePathRecords(out, state.optimizer.path, state.variables.count);
    writeGradientRecords(out, state);
    writeScfCarryOverRecord(out, setup, state);
    writeCycleState(out, state.optimizer.cycleState);
    // The density file goes along as a companion because a restore needs both: the carried SCF
    // state belongs to exactly these densities. Replacing one without the other would pair states
    // from different moments.
    writeRestartFiles(io, std::move(out).str(), {{io.files.density, densityFileBytes(setup, state)}});
}

void writeDeckLines(const JobSetup& setup, std::ostream& report) {
    writeRecords(report, textLayout, {setup.keywords.text});
    writeRecords(report, textLayout, {setup.firstTitle});
    writeRecords(report, textLayout, {setup.secondTitle});
}

// The time-up texts: a deck that restarts the calculation.  With "SADDLE"
// both geometries, and the job ends here.
void printTimeUp(const JobSetup& setup, CalculationState& state, std::ostream& report, double energy) {
    writeRecords(report, timeUpLayout);
    // Taken before state.geometry is replaced below, so for a saddle job both geometries are
    // printed with the same choice of conversion.
    const bool convert = state.geometry.cartesian;
    if (setup.settings.saddle) {
        writeRecords(report, noSaddleRestartLayout);
        writeDeckLines(setup, report);
        report << formatDeckGeometry(setup, state, state.geometry, convert);
        state.geometry = setup.secondGeometry;
        report << formatDeckGeometry(setup, state, state.geometry, convert);
        writeRecords(report, terminatedLayout);
        // The report is flushed before the throw so that the deck is complete on output however
        // the exception is handled.
        report.flush();
        // The exception leaves optimizerRestart before it reaches dump, so a saddle job writes no
        // restart file and the printed deck is what it resumes from.
        throw JobStop(ExitStatus::stoppedEarly,
                      "quorb: the transition-state search stopped before the end; the report ends with a deck "
                      "that resumes it");
    }
    // This announces the dump before it takes place; if writing fails, the message from
    // writeRestartFiles follows it in the report.
    writeRecords(report, dumpingLayout);
    writeRecords(report, currentHeatLayout, {energy});
    printResumeDeck(setup, state, report);
}

}  // namespace

// The geometry is converted on a copy of the table, so printing a deck for a Cartesian job leaves
// state.geometry as it is. The symmetry part is left out when the job has no relations.
void printResumeDeck(const JobSetup& setup, CalculationState& state, std::ostream& report) {
    writeDeckLines(setup, report);
    report << formatDeckGeometry(setup, state, state.geometry, state.geometry.cartesian);
    if (setup.symmetry.count() > 0) {
        for (const SymmetryRelation& s : setup.symmetry.relations)
            writeRecords(report, symmetryLayout, {s.referenceAtom, s.functionNumber, s.dependentAtom});
        writeRecords(report, textLayout, {""});
    }
}

RestartFileHeader restartHeaderFor(const JobSetup& setup, const CalculationState& state, std::string_view layout) {
    RestartFileHeader header{std::string(layout), static_cast<std::int32_t>(state.variables.count),
                             static_cast<std::int32_t>(state.geometry.atomCount()), methodName(setup.settings.method), {}};
    // The elements are added in the order of the geometry table, one per counted atom, because
    // checkRestartIdentity compares them position by position.
    for (const GeometryAtom& atom : state.geometry.atoms) header.elements.push_back(atom.element);
    return header;
}

// Writes 32 bytes plus four for each atom, so three atoms give 44. The integers go out in the
// machine's own byte order, and checkRestartHeader reads them back the same way.
void writeRestartHeader(std::ostream& out, const RestartFileHeader& header) {
    out.write(restartMagic.data(), static_cast<std::streamsize>(restartMagic.size()));
    writeName(out, header.layout, layoutNameLength);
    out.write(reinterpret_cast<const char*>(&header.variableCount), sizeof(std::int32_t));
    out.write(reinterpret_cast<const char*>(&header.atomCount), sizeof(std::int32_t));
    writeName(out, header.method, methodNameLength);
    for (std::int32_t k = 0; k < header.atomCount; ++k) {
        // A list shorter than atomCount is filled up with zeros, because the reader takes exactly
        // atomCount words before it expects record 1.
        const std::int32_t element = static_cast<std::size_t>(k) < header.elements.size() ? header.elements[k] : 0;
        out.write(reinterpret_cast<const char*>(&element), sizeof element);
    }
}

std::string readRestartFileBytes(JobIo& io) {
    const std::string name = io.files.restart.string();
    FileContents file = readRegularFile(io.files.restart);
    // A file that exists but cannot be read is reported with its cause; an absent one falls
    // through to the plain message below, which an empty file shares.
    if (!file.ok && !file.absent) stopWithError(io, formatRecords(unreadableLayout, {name, upperCaseText(file.problem)}));
    if (!file.ok || file.bytes.empty()) stopWithError(io, formatRecords(noFileLayout));
    // The opening characters are tested before the checksum, so that a file of another kind is
    // called foreign and not damaged. The size test comes first because std::equal would otherwise
    // run past the end of a short file.
    if (file.bytes.size() < restartMagic.size() ||
        !std::equal(restartMagic.begin(), restartMagic.end(), file.bytes.begin()))
        stopWithError(io, formatRecords(foreignFileLayout, {name}));
    if (!verifyAndStripChecksum(file.bytes)) stopWithError(io, formatRecords(damagedLayout, {name}));
    // The bytes are a member of file, which a return statement does not move by itself; without
    // std::move the whole image would be copied.
    return std::move(file.bytes);
}

void writeRestartFiles(JobIo& io, std::string restartBytes, std::vector<FileUpdate> companions) {
    // The checksum must cover the finished image, so nothing may be added to restartBytes after
    // this.
    appendChecksum(restartBytes);
    std::vector<FileUpdate> files;
    files.push_back({io.files.restart, std::move(restartBytes)});
    for (FileUpdate& f : companions) files.push_back(std::move(f));
    // All files go into one call because replaceFiles treats them as a set. It reports failure as
    // text, and an empty result means that the replacement succeeded.
    const std::string problem = replaceFiles(files);
    if (!problem.empty())
        stopWithError(io, formatRecords(notWrittenLayout, {io.files.restart.string(), upperCaseText(problem)}));
}

// Leaves the stream at the start of record 1 when everything matches. It tests the opening
// characters itself and so does not depend on readRestartFileBytes having been called first.
void checkRestartHeader(JobIo& io, std::istream& in, const RestartFileHeader& expected) {
    std::array<char, headerBytes> raw{};
    in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
    // A short read sets the stream's failure state but still tells how much arrived, and that
    // selects the message: 0 bytes mean no file, 5 a foreign file, and 20 that begin correctly a
    // header cut short.
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) stopWithError(io, formatRecords(noFileLayout));
    const std::string name = io.files.restart.string();
    if (got < restartMagic.size() || !std::equal(restartMagic.begin(), restartMagic.end(), raw.begin()))
        stopWithError(io, formatRecords(foreignFileLayout, {name}));
    if (got < headerBytes) stopTruncated(io, 0);

    std::string layout(raw.data() + restartMagic.size(), layoutNameLength);
    layout.erase(layout.find_last_not_of(' ') + 1);
    std::int32_t variables = 0, atoms = 0;
    // The counts are copied out with memcpy because the character buffer need not be aligned for
    // integers.
    std::memcpy(&variables, raw.data() + restartMagic.size() + layoutNameLength, sizeof variables);
    std::memcpy(&atoms, raw.data() + restartMagic.size() + layoutNameLength + sizeof variables, sizeof atoms);
    if (layout != expected.layout) stopWithError(io, formatRecords(otherLayoutLayout, {name, layout, expected.layout}));
    // This comparison comes before the element list is allocated, so a wrong atom count in the
    // file cannot ask for a huge vector.
    if (variables != expected.variableCount || atoms != expected.atomCount)
        stopWithError(io, formatRecords(otherMoleculeLayout,
                                        {name, variables, atoms, expected.variableCount, expected.atomCount}));
    const std::string method = readName(in, methodNameLength);
    // One test after the read is enough: a method name that was cut short leaves the stream
    // failed.
    if (!in) stopTruncated(io, 0);
    std::vector<std::int32_t> elements(static_cast<std::size_t>(std::max(atoms, 0)));
    for (std::int32_t& element : elements) {
        in.read(reinterpret_cast<char*>(&element), sizeof element);
        if (!in) stopTruncated(io, 0);
    }
    checkRestartIdentity(io, method, elements, expected);
}

void checkRestartIdentity(JobIo& io, const std::string& method, const std::vector<std::int32_t>& elements,
                          const RestartFileHeader& expected) {
    const std::string name = io.files.restart.string();
    if (method != expected.method) stopWithError(io, formatRecords(otherMethodLayout, {name, method, expected.method}));
    // Runs to the end of the longer list and takes a missing entry as 0, so lists of different
    // length do not pass as equal. With 8, 1, 1 in the file and 8, 1 here, atom 3 is reported as
    // element 1 there and 0 here.
    const std::size_t count = std::max(elements.size(), expected.elements.size());
    for (std::size_t k = 0; k < count; ++k) {
        const std::int32_t there = k < elements.size() ? elements[k] : 0;
        const std::int32_t here = k < expected.elements.size() ? expected.elements[k] : 0;
        if (there != here)
            stopWithError(io, formatRecords(otherElementsLayout, {name, static_cast<int>(k) + 1, there, here}));
    }
}

// Writes no file itself: it has to be called after the dump has succeeded, since both texts state
// that the restart file exists.
void stopWithRestartWritten(JobIo& io) {
    writeRecords(io.report(), stoppedLayout);
    io.report().flush();
    throw JobStop(ExitStatus::stoppedEarly, "quorb: the job stopped before the end; restart file '" +
                                                io.files.restart.string() +
                                                "' written: run it again with \"RESTART\" to resume");
}

void writeRestartRecord(std::ostream& out, const std::vector<unsigned char>& bytes) {
    // The prefix is 64 bits wide and counts the data alone, not itself. Record 1 with its 124
    // bytes therefore takes 132 in the file.
    const std::uint64_t length = bytes.size();
    out.write(reinterpret_cast<const char*>(&length), sizeof length);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void readRestartRecord(JobIo& io, std::istream& in, int recordNumber, std::size_t expectedBytes,
                       std::vector<unsigned char>& bytes) {
    std::uint64_t length = 0;
    in.read(reinterpret_cast<char*>(&length), sizeof length);
    // The stored length is compared before the buffer is sized, and the buffer takes the expected
    // size, so a wrong prefix cannot cause a large allocation. The same test catches records read
    // out of order when their lengths differ.
    if (!in || length != expectedBytes) stopTruncated(io, recordNumber);
    bytes.assign(expectedBytes, 0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(expectedBytes));
    if (!in || static_cast<std::size_t>(in.gcount()) != expectedBytes) stopTruncated(io, recordNumber);
}

// Gives the readCheckedRecord template in the header access to stopTruncated, which is local to
// this source file.
void stopDamagedRestartFile(JobIo& io, int recordNumber) { stopTruncated(io, recordNumber); }

void writeScfCarryOverRecord(std::ostream& out, const JobSetup& setup, const CalculationState& state) {
    RecordBytes r;
    putCarryOver(r, setup.basis, scfCarryOver(state));
    writeRestartRecord(out, r.bytes);
}

ScfCarryOver readScfCarryOverRecord(const JobSetup& setup, JobIo& io, std::istream& in, int recordNumber) {
    const MoleculeBasis& basis = setup.basis;
    ScfCarryOver c;
    // The expected length follows from the current basis, so a record written with another number
    // of orbitals is refused before any value is used.
    readCheckedRecord(io, in, recordNumber, carryOverBytes(basis), [&](RecordCursor& r) { return getCarryOver(r, basis, c); });
    return c;
}

void restoreScfState(const JobSetup& setup, CalculationState& state, JobIo& io, std::istream& in, int recordNumber) {
    // The record is read and checked first but only held in a local, so a damaged one stops the
    // job before the density file has changed anything in state.
    const ScfCarryOver carryOver = readScfCarryOverRecord(setup, io, in, recordNumber);
    readDensityFile(setup, state, io, setup.basis.uhf);
    applyScfCarryOver(state, carryOver);
}

// A restore returns from the switch, while both dump modes go on to the call of dump at the end.
// The mode is looked at once, on entry, so it does not matter here that restore overwrites it.
void optimizerRestart(const JobSetup& setup, CalculationState& state, JobIo& io, double& time,
                      std::vector<double>& xparam, std::vector<double>& probeGradient, std::vector<double>& lastPoint,
                      double& energy, OptimizerCounters& counters, OptimizerReals& reals) {
    switch (counters.restartMode) {
        case RestartMode::restore:
            restore(setup, state, io, time, xparam, probeGradient, lastPoint, energy, counters, reals);
            return;
        case RestartMode::timeUpDump:
            // The geometry table holds the last trial point evaluated, which
            // after a failed line search is not the point being dumped.
            for (std::size_t i = 0; i < state.variables.count && i < xparam.size(); ++i) {
                const OptimizationVariable& v = state.variables.entries[i];
                // Slots count from 1 and the coordinate array from 0, so slot 3 of an atom is
                // coordinate 2.
                state.geometry.atom(v.atom).coordinates[static_cast<std::size_t>(v.slot - 1)] = xparam[i];
            }
            // Symmetry is applied after the variables are in place, because the dependent
            // coordinates have to be derived from the point being dumped and not from the last
            // trial point.
            if (setup.symmetry.count() > 0) applySymmetry(setup, io.report(), state.geometry);
            printTimeUp(setup, state, io.report(), energy);
            break;
        case RestartMode::periodicDump:
            break;
    }
    dump(setup, state, io, time, xparam, probeGradient, lastPoint, energy, counters, reals);
}

std::string formatDeckGeometry(const JobSetup& setup, CalculationState& state, const GeometryTable& geometry,
                               bool convertCartesian) {
    GeometryTable g = geometry;
    // An empty table gives just the closing record; the code below reaches for atom 1 and needs at
    // least one.
    if (g.atoms.empty()) return formatRecords(deckEndLayout, {0, 0.0, 0, 0.0, 0, 0.0, 0, 0, 0, 0});
    if (convertCartesian) {
        // The positions are copied out first because the same table g receives the internal
        // coordinates.
        std::vector<Cartesian> positions;
        positions.reserve(g.atoms.size());
        for (const GeometryAtom& a : g.atoms) positions.push_back(a.coordinates);
        cartesianToInternal(state, positions, g, 1.0);
    }
    // The fields that atoms 1-3 do not use print as zero.
    g.atom(1).coordinates = {0.0, 0.0, 0.0};
    // Atom 2 has only a distance and atom 3 a distance and an angle, so their remaining
    // coordinates are cleared. The counts are tested because the table may have fewer atoms.
    if (g.atomCount() >= 2) g.atom(2).coordinates[1] = g.atom(2).coordinates[2] = 0.0;
    if (g.atomCount() >= 3) g.atom(3).coordinates[2] = 0.0;
    g.atom(1).referenceAtoms[0] = 0;

    std::string text;
    const std::size_t n = state.variables.count;
    std::size_t next = 0;  // the variables are visited in list order, atom by atom
    for (int i = 1; i <= g.atomCount(); ++i) {
        std::array<int, 3> flags{};
        // A single pass works because the entries are grouped by rising atom number; an entry out
        // of order would hold next back and leave the later flags at 0. Variables (2,1), (3,1) and
        // (3,2) give atom 2 the flags 1 0 0 and atom 3 the flags 1 1 0.
        while (next < n && state.variables.entries[next].atom == i) {
            const int slot = state.variables.entries[next].slot;
            // A slot outside 1 to 3 sets no flag, but next still moves past it, so it cannot block
            // the entries behind it.
            if (slot >= 1 && slot <= 3) flags[static_cast<std::size_t>(slot - 1)] = 1;
            ++next;
        }
        // The first three atoms lose the flags of coordinates they do not have: atom 3 keeps two,
        // atom 2 one and atom 1 none.
        if (i <= 3) flags[2] = 0;
        if (i <= 2) flags[1] = 0;
        if (i == 1) flags[0] = 0;
        // Set last, so that -1, the mark of the reaction coordinate, replaces whatever flag the
        // steps above left in that slot.
        if (setup.path.pathAtom == i && setup.path.pathSlot >= 1 && setup.path.pathSlot <= 3)
            flags[static_cast<std::size_t>(setup.path.pathSlot - 1)] = -1;
        const GeometryAtom& a = g.atom(i);
        // The first coordinate is a length and is printed unchanged; the other two are angles and
        // are converted, so pi/2 appears as 90.000000. Each value is followed by its own flag, as
        // the layout requires.
        text += formatRecords(deckAtomLayout,
                              {printingSymbol(a.element), a.coordinates[0], flags[0],
                               a.coordinates[1] * reportDegreesPerRadian, flags[1], a.coordinates[2] * reportDegreesPerRadian,
                               flags[2], a.referenceAtoms[0], a.referenceAtoms[1], a.referenceAtoms[2]});
    }
    text += formatRecords(deckEndLayout, {0, 0.0, 0, 0.0, 0, 0.0, 0, 0, 0, 0});
    return text;
}

}  // namespace quorb
