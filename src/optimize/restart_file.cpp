#include "optimize/restart_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <ostream>
#include <type_traits>

#include "common/job.h"
#include "common/job_stop.h"
#include "common/output_layout.h"
#include "common/stop_job.h"
#include "geometry/coordinates.h"
#include "geometry/element_symbols.h"
#include "geometry/symmetry.h"
#include "scf/density_matrix.h"
#include "scf/scf_driver.h"

namespace quorb {

namespace {

// The file starts with these eight characters, then the layout name padded
// to eight characters and the variable and atom counts (32-bit each).
constexpr std::array<char, 8> restartMagic = {'Q', 'U', 'O', 'R', 'B', 'R', 'S', 'T'};
constexpr std::size_t layoutNameLength = 8;
constexpr std::size_t headerBytes = restartMagic.size() + layoutNameLength + 2 * sizeof(std::int32_t);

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
constexpr std::string_view notWrittenLayout = "(/,/,10X,'RESTART FILE ',A,' COULD NOT BE WRITTEN')";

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
constexpr std::string_view deckEndLayout = "(I4,3(F12.6,I3),I4,2I3)";
constexpr std::string_view symmetryLayout = "(3(I4,','))";

// Bytes of one record, appended value by value.
struct RecordBytes {
    std::vector<unsigned char> bytes;

    template <typename T>
    void put(T value) {
        const auto* p = reinterpret_cast<const unsigned char*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof(T));
    }
    // n values, zero where v is shorter.
    void put(const std::vector<double>& v, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) put(i < v.size() ? v[i] : 0.0);
    }
};

// Reads values back from a record of the expected length.  A dump holds
// only finite reals; any other value means the file is damaged.
struct RecordCursor {
    const std::vector<unsigned char>& bytes;
    std::size_t at = 0;
    bool damaged = false;

    template <typename T>
    T get() {
        T value;
        std::memcpy(&value, bytes.data() + at, sizeof(T));
        at += sizeof(T);
        if constexpr (std::is_floating_point_v<T>) damaged = damaged || !std::isfinite(value);
        return value;
    }
    void get(std::vector<double>& v, std::size_t n) {
        if (v.size() < n) v.resize(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) v[i] = get<double>();
    }
};

constexpr std::size_t blockBytes = 9 * sizeof(std::int32_t) + 11 * sizeof(double);

[[noreturn]] void stopTruncated(Job& job, int recordNumber) {
    stopWithError(job, formatRecords(truncatedLayout, {job.io.files.restart.string(), recordNumber}));
}

// Record 9: the SCF state carried between calls, so that a resumed run's
// next SCF is the one the interrupted run would have made.  Nine scalars,
// eight presence marks, then the arrays at their full sizes (zero where absent).
struct CarryOverSizes {
    std::size_t packed, orbitals, square;
};

CarryOverSizes carryOverSizes(const Job& job) {
    const auto n = static_cast<std::size_t>(job.setup.basis.orbitalTotal);
    return {packedSize(n), n, n * n};
}

std::size_t carryOverBytes(const Job& job) {
    const CarryOverSizes z = carryOverSizes(job);
    return (17 + 2 * z.packed + 4 * z.orbitals + 2 * z.square) * sizeof(double);
}

void putCarryOver(RecordBytes& r, const Job& job, const ScfCarryOver& c) {
    const CarryOverSizes z = carryOverSizes(job);
    for (double v : {c.shiftTarget, c.previousShiftTarget, c.densityChange, c.betaDensityChange, c.energyChange,
                     c.levelShift, c.betaLevelShift, c.fastMode ? 1.0 : 0.0, c.densitySettled ? 1.0 : 0.0})
        r.put(v);
    const std::array<std::pair<const std::vector<double>*, std::size_t>, 8> arrays = {{
        {&c.previousDensity[0], z.packed}, {&c.previousDensity[1], z.packed}, {&c.twoBackDiagonal[0], z.orbitals},
        {&c.twoBackDiagonal[1], z.orbitals}, {&c.C, z.square}, {&c.EIGS, z.orbitals}, {&c.betaVectors, z.square},
        {&c.betaEigenvalues, z.orbitals}}};
    for (const auto& [v, size] : arrays) r.put(v->size() == size ? 1.0 : 0.0);
    for (const auto& [v, size] : arrays) r.put(v->size() == size ? *v : std::vector<double>{}, size);
}

bool getCarryOver(RecordCursor& r, const Job& job, ScfCarryOver& c) {
    const CarryOverSizes z = carryOverSizes(job);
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
    for (std::size_t k = 0; k < arrays.size(); ++k) present[k] = r.get<double>() != 0.0;
    for (std::size_t k = 0; k < arrays.size(); ++k) {
        auto& [v, size] = arrays[k];
        v->clear();
        r.get(*v, size);
        if (!present[k]) v->clear();
    }
    return !r.damaged;
}

RestartFileHeader expectedHeader(const Job& job) {
    return {std::string(job.setup.path.defined() ? pathLayout : optimizerLayout),
            static_cast<std::int32_t>(job.state.variables.count), static_cast<std::int32_t>(job.state.geometry.atomCount())};
}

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
    const std::int32_t rebuild = r.get<std::int32_t>();
    c.savedScfCount = r.get<std::int32_t>();
    for (std::int32_t& s : c.spare) s = r.get<std::int32_t>();
    const std::int32_t mode = r.get<std::int32_t>();
    for (double* v : {&q.alpha, &q.cosine, &q.directionNorm, &q.predictedDrop, &q.probeStep,
                      &q.attemptReferenceEnergy, &q.cycleTimeEstimate, &q.earlierRunsSeconds, &q.searchCosine})
        *v = r.get<double>();
    time = r.get<double>();
    energy = r.get<double>();
    if ((rebuild != 0 && rebuild != 1) || mode < 0 || mode > 2) return false;
    c.rebuildPending = rebuild == 1;
    c.restartMode = static_cast<RestartMode>(mode);
    return true;
}

void restore(Job& job, double& time, std::vector<double>& xparam, std::vector<double>& probeGradient,
             std::vector<double>& lastPoint, double& energy, OptimizerCounters& counters, OptimizerReals& reals) {
    OptimizerState& state = job.state.optimizer;
    if (state.firstRestore) writeRecords(job.io.report(), restoringLayout);

    std::ifstream in(job.io.files.restart, std::ios::binary);
    if (!in || in.peek() == std::ifstream::traits_type::eof()) stopWithError(job, formatRecords(noFileLayout));
    const RestartFileHeader expected = expectedHeader(job);
    checkRestartHeader(job, in, expected);

    const std::size_t n = job.state.variables.count;
    const std::size_t vectorBytes = n * sizeof(double);
    std::vector<unsigned char> bytes;

    readRestartRecord(job, in, 1, blockBytes, bytes);
    {
        RecordCursor r{bytes};
        OptimizerCounters c;
        OptimizerReals q;
        double t = 0.0, e = 0.0;
        if (!getBlocks(r, c, q, t, e) || r.damaged) stopTruncated(job, 1);
        counters = c;
        reals = q;
        time = t;
        energy = e;
    }
    if (state.firstRestore) writeRecords(job.io.report(), functionLayout, {energy});

    readRestartRecord(job, in, 2, 2 * vectorBytes, bytes);
    {
        RecordCursor r{bytes};
        r.get(xparam, n);
        r.get(probeGradient, n);
        if (r.damaged) stopTruncated(job, 2);
    }
    readRestartRecord(job, in, 3, 2 * vectorBytes, bytes);
    {
        RecordCursor r{bytes};
        r.get(lastPoint, n);
        r.get(job.state.gradientVector, n);
        if (r.damaged) stopTruncated(job, 3);
    }
    readRestartRecord(job, in, 4, packedSize(n) * sizeof(double), bytes);
    {
        RecordCursor r{bytes};
        state.inverseHessian.resize(n);
        r.get(state.inverseHessian.values, packedSize(n));
        if (r.damaged) stopTruncated(job, 4);
    }
    readDensityFile(job, job.setup.basis.uhf);
    if (job.setup.path.defined()) {
        readRestartRecord(job, in, 5, 3 * vectorBytes, bytes);
        RecordCursor r{bytes};
        state.path.variableHistory.resize(n);
        for (std::array<double, 3>& h : state.path.variableHistory)
            for (double& v : h) v = r.get<double>();
        if (r.damaged) stopTruncated(job, 5);
        readRestartRecord(job, in, 6, sizeof(std::int32_t) + 3 * sizeof(double), bytes);
        RecordCursor r6{bytes};
        state.path.pointIndex = r6.get<std::int32_t>();
        for (double& v : state.path.coordinateHistory) v = r6.get<double>();
        if (r6.damaged) stopTruncated(job, 6);
    }
    readRestartRecord(job, in, 7, vectorBytes, bytes);
    {
        RecordCursor r{bytes};
        r.get(job.state.gradientErrors, n);
        if (r.damaged) stopTruncated(job, 7);
    }
    // The gradient at the start of the interrupted cycle, so that the first
    // update after the restart uses the true gradient change.
    readRestartRecord(job, in, 8, vectorBytes, bytes);
    {
        RecordCursor r{bytes};
        r.get(state.lastGradient, n);
        if (r.damaged) stopTruncated(job, 8);
    }
    readRestartRecord(job, in, 9, carryOverBytes(job), bytes);
    {
        RecordCursor r{bytes};
        ScfCarryOver c;
        if (!getCarryOver(r, job, c)) stopTruncated(job, 9);
        applyScfCarryOver(job.state, c);
    }
    // Record 10: the optimiser's cycle bookkeeping.
    readRestartRecord(job, in, 10, 7 * sizeof(double), bytes);
    {
        RecordCursor r{bytes};
        FlepoCycleState& c = state.cycleState;
        c.lastLoweringEnergy = r.get<double>();
        c.stationaryCycles = static_cast<int>(r.get<double>());
        c.smallSteps = static_cast<int>(r.get<double>());
        c.gradientAttempts = static_cast<int>(r.get<double>());
        c.justRebuilt = r.get<double>() != 0.0;
        c.lowerFound = r.get<double>() != 0.0;
        c.searchConverged = r.get<double>() != 0.0;
        if (r.damaged) stopTruncated(job, 10);
    }
    state.firstRestore = false;
}

void dump(Job& job, double time, const std::vector<double>& xparam, const std::vector<double>& probeGradient,
          const std::vector<double>& lastPoint, double energy, const OptimizerCounters& counters,
          const OptimizerReals& reals) {
    const OptimizerState& state = job.state.optimizer;
    const std::size_t n = job.state.variables.count;
    std::ofstream out(job.io.files.restart, std::ios::binary | std::ios::trunc);
    if (out) {
        writeRestartHeader(out, expectedHeader(job));
        RecordBytes r1;
        putBlocks(r1, counters, reals, time, energy);
        writeRestartRecord(out, r1.bytes);
        RecordBytes r2;
        r2.put(xparam, n);
        r2.put(probeGradient, n);
        writeRestartRecord(out, r2.bytes);
        RecordBytes r3;
        r3.put(lastPoint, n);
        r3.put(job.state.gradientVector, n);
        writeRestartRecord(out, r3.bytes);
        RecordBytes r4;
        r4.put(state.inverseHessian.values, packedSize(n));
        writeRestartRecord(out, r4.bytes);
        if (job.setup.path.defined()) {
            RecordBytes r5;
            for (std::size_t i = 0; i < n; ++i)
                for (int k = 0; k < 3; ++k)
                    r5.put(i < state.path.variableHistory.size() ? state.path.variableHistory[i][k] : 0.0);
            writeRestartRecord(out, r5.bytes);
            RecordBytes r6;
            r6.put(static_cast<std::int32_t>(state.path.pointIndex));
            for (double v : state.path.coordinateHistory) r6.put(v);
            writeRestartRecord(out, r6.bytes);
        }
        RecordBytes r7;
        r7.put(job.state.gradientErrors, n);
        writeRestartRecord(out, r7.bytes);
        RecordBytes r8;
        r8.put(state.lastGradient, n);
        writeRestartRecord(out, r8.bytes);
        RecordBytes r9;
        putCarryOver(r9, job, scfCarryOver(job));
        writeRestartRecord(out, r9.bytes);
        RecordBytes r10;
        const FlepoCycleState& c = state.cycleState;
        for (double v : {c.lastLoweringEnergy, double(c.stationaryCycles), double(c.smallSteps),
                         double(c.gradientAttempts), c.justRebuilt ? 1.0 : 0.0, c.lowerFound ? 1.0 : 0.0,
                         c.searchConverged ? 1.0 : 0.0})
            r10.put(v);
        writeRestartRecord(out, r10.bytes);
        out.flush();
    }
    if (!out) stopWithError(job, formatRecords(notWrittenLayout, {job.io.files.restart.string()}));
    writeDensityFile(job);
}

void writeDeckLines(Job& job) {
    std::ostream& report = job.io.report();
    writeRecords(report, textLayout, {job.setup.keywords.text});
    writeRecords(report, textLayout, {job.setup.firstTitle});
    writeRecords(report, textLayout, {job.setup.secondTitle});
}

// The time-up texts: a deck that restarts the calculation.  With "SADDLE"
// both geometries, and the job ends here.
void printTimeUp(Job& job, double energy) {
    std::ostream& report = job.io.report();
    writeRecords(report, timeUpLayout);
    const bool convert = job.state.geometry.cartesian;
    if (job.setup.settings.saddle) {
        writeRecords(report, noSaddleRestartLayout);
        writeDeckLines(job);
        report << formatDeckGeometry(job, job.state.geometry, convert);
        job.state.geometry = job.setup.secondGeometry;
        report << formatDeckGeometry(job, job.state.geometry, convert);
        writeRecords(report, terminatedLayout);
        report.flush();
        throw JobStop(ExitStatus::normal, "");
    }
    writeRecords(report, dumpingLayout);
    writeRecords(report, currentHeatLayout, {energy});
    writeDeckLines(job);
    report << formatDeckGeometry(job, job.state.geometry, convert);
    if (job.setup.symmetry.count() > 0) {
        for (const SymmetryRelation& s : job.setup.symmetry.relations)
            writeRecords(report, symmetryLayout, {s.referenceAtom, s.functionNumber, s.dependentAtom});
        writeRecords(report, textLayout, {""});
    }
}

}  // namespace

void writeRestartHeader(std::ostream& out, const RestartFileHeader& header) {
    out.write(restartMagic.data(), static_cast<std::streamsize>(restartMagic.size()));
    std::string name = header.layout.substr(0, layoutNameLength);
    name.resize(layoutNameLength, ' ');
    out.write(name.data(), static_cast<std::streamsize>(layoutNameLength));
    out.write(reinterpret_cast<const char*>(&header.variableCount), sizeof(std::int32_t));
    out.write(reinterpret_cast<const char*>(&header.atomCount), sizeof(std::int32_t));
}

void checkRestartHeader(Job& job, std::istream& in, const RestartFileHeader& expected) {
    std::array<char, headerBytes> raw{};
    in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) stopWithError(job, formatRecords(noFileLayout));
    const std::string name = job.io.files.restart.string();
    if (got < restartMagic.size() || !std::equal(restartMagic.begin(), restartMagic.end(), raw.begin()))
        stopWithError(job, formatRecords(foreignFileLayout, {name}));
    if (got < headerBytes) stopTruncated(job, 0);

    std::string layout(raw.data() + restartMagic.size(), layoutNameLength);
    layout.erase(layout.find_last_not_of(' ') + 1);
    std::int32_t variables = 0, atoms = 0;
    std::memcpy(&variables, raw.data() + restartMagic.size() + layoutNameLength, sizeof variables);
    std::memcpy(&atoms, raw.data() + restartMagic.size() + layoutNameLength + sizeof variables, sizeof atoms);
    if (layout != expected.layout) stopWithError(job, formatRecords(otherLayoutLayout, {name, layout, expected.layout}));
    if (variables != expected.variableCount || atoms != expected.atomCount)
        stopWithError(job, formatRecords(otherMoleculeLayout,
                                         {name, variables, atoms, expected.variableCount, expected.atomCount}));
}

void writeRestartRecord(std::ostream& out, const std::vector<unsigned char>& bytes) {
    const std::uint64_t length = bytes.size();
    out.write(reinterpret_cast<const char*>(&length), sizeof length);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void readRestartRecord(Job& job, std::istream& in, int recordNumber, std::size_t expectedBytes,
                       std::vector<unsigned char>& bytes) {
    std::uint64_t length = 0;
    in.read(reinterpret_cast<char*>(&length), sizeof length);
    if (!in || length != expectedBytes) stopTruncated(job, recordNumber);
    bytes.assign(expectedBytes, 0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(expectedBytes));
    if (!in || static_cast<std::size_t>(in.gcount()) != expectedBytes) stopTruncated(job, recordNumber);
}

void optimizerRestart(Job& job, double& time, std::vector<double>& xparam, std::vector<double>& probeGradient,
                      std::vector<double>& lastPoint, double& energy, OptimizerCounters& counters,
                      OptimizerReals& reals) {
    switch (counters.restartMode) {
        case RestartMode::restore:
            restore(job, time, xparam, probeGradient, lastPoint, energy, counters, reals);
            return;
        case RestartMode::timeUpDump:
            // The geometry table holds the last trial point evaluated, which
            // after a failed line search is not the point being dumped.
            for (std::size_t i = 0; i < job.state.variables.count && i < xparam.size(); ++i) {
                const OptimizationVariable& v = job.state.variables.entries[i];
                job.state.geometry.atom(v.atom).coordinates[static_cast<std::size_t>(v.slot - 1)] = xparam[i];
            }
            if (job.setup.symmetry.count() > 0) applySymmetry(job, job.state.geometry);
            printTimeUp(job, energy);
            break;
        case RestartMode::periodicDump:
            break;
    }
    dump(job, time, xparam, probeGradient, lastPoint, energy, counters, reals);
}

std::string formatDeckGeometry(Job& job, const GeometryTable& geometry, bool convertCartesian) {
    GeometryTable g = geometry;
    if (g.atoms.empty()) return formatRecords(deckEndLayout, {0, 0.0, 0, 0.0, 0, 0.0, 0, 0, 0, 0});
    if (convertCartesian) {
        std::vector<Cartesian> positions;
        positions.reserve(g.atoms.size());
        for (const GeometryAtom& a : g.atoms) positions.push_back(a.coordinates);
        cartesianToInternal(job, positions, g, 1.0);
    }
    // The fields that atoms 1-3 do not use print as zero.
    g.atom(1).coordinates = {0.0, 0.0, 0.0};
    if (g.atomCount() >= 2) g.atom(2).coordinates[1] = g.atom(2).coordinates[2] = 0.0;
    if (g.atomCount() >= 3) g.atom(3).coordinates[2] = 0.0;
    g.atom(1).referenceAtoms[0] = 0;

    std::string text;
    const std::size_t n = job.state.variables.count;
    std::size_t next = 0;  // the variables are visited in list order, atom by atom
    for (int i = 1; i <= g.atomCount(); ++i) {
        std::array<int, 3> flags{};
        while (next < n && job.state.variables.entries[next].atom == i) {
            const int slot = job.state.variables.entries[next].slot;
            if (slot >= 1 && slot <= 3) flags[static_cast<std::size_t>(slot - 1)] = 1;
            ++next;
        }
        if (i <= 3) flags[2] = 0;
        if (i <= 2) flags[1] = 0;
        if (i == 1) flags[0] = 0;
        if (job.setup.path.pathAtom == i && job.setup.path.pathSlot >= 1 && job.setup.path.pathSlot <= 3)
            flags[static_cast<std::size_t>(job.setup.path.pathSlot - 1)] = -1;
        const GeometryAtom& a = g.atom(i);
        text += formatRecords(deckAtomLayout,
                              {printingSymbol(a.element), a.coordinates[0], flags[0],
                               a.coordinates[1] * reportDegreesPerRadian, flags[1], a.coordinates[2] * reportDegreesPerRadian,
                               flags[2], a.referenceAtoms[0], a.referenceAtoms[1], a.referenceAtoms[2]});
    }
    text += formatRecords(deckEndLayout, {0, 0.0, 0, 0.0, 0, 0.0, 0, 0, 0, 0});
    return text;
}

}  // namespace quorb
