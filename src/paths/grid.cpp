/*
 * Visits the 121 points of an 11 x 11 grid in turn, giving FLEPO the geometry with both grid
 * coordinates set for the point and collecting the heats. The variables in x carry over from one
 * point to the next, so the order of visits decides where an optimisation starts. A stop between
 * points saves the grid's progress with the densities; a stop inside FLEPO wraps FLEPO's own dump
 * in the grid's file. On resuming, that dump is unpacked before the loop first calls FLEPO.
 */
#include "paths/grid.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <sstream>
#include <string_view>
#include <vector>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/job_stop.h"
#include "common/output_layout.h"
#include "common/regular_file.h"
#include "common/stop_job.h"
#include "common/upper_case.h"
#include "optimize/flepo.h"
#include "optimize/optimizer_start.h"
#include "optimize/restart_file.h"
#include "scf/density_matrix.h"
#include "common/run_clock.h"

namespace quorb {

namespace {

constexpr std::string_view listHeadingLayout = "('   FIRST VARIABLE   SECOND VARIABLE   FUNCTION')";
constexpr std::string_view pointLayout = "(' :',F16.5,F16.5,F13.6)";
constexpr std::string_view axesLayout =
    "(/,10X,'HORIZONTAL: VARYING SECOND PARAMETER,',/,10X,'VERTICAL:   VARYING FIRST PARAMETER')";
constexpr std::string_view tableHeadingLayout = "(/,10X,'WHOLE OF GRID, SUITABLE FOR PLOTTING',/,/)";
constexpr std::string_view tableRowLayout = "(11F7.2)";
constexpr std::string_view resumingLayout = "(/,/,10X,' GRID RESUMED AT POINT',I4)";
constexpr std::string_view dumpedLayout =
    "(/,/,10X,' - THE CALCULATION IS BEING DUMPED TO DISK',/,10X,'   RESTART IT USING THE MAGIC WORD \"RESTART\"')";
constexpr std::string_view notWrittenLayout = "(/,/,10X,'RESTART FILE ',A,' COULD NOT BE WRITTEN',/,10X,A)";
constexpr std::string_view notReadLayout = "(/,/,10X,'RESTART FILE ',A,' CANNOT BE READ: ',A)";

constexpr std::string_view damagedLayout =
    "(/,/,10X,'RESTART FILE ',A,' IS TRUNCATED OR DAMAGED AT RECORD',I3,/,10X,"
    "'IT CANNOT BE USED TO RESTART THE CALCULATION')";

constexpr std::string_view gridLayout = "GRID";
constexpr double gridDegreesPerRadian = 57.29577951307855;
constexpr int gridPoints = gridSide * gridSide;
// Index 5, the middle of 0 to 10: five steps lie on either side, so the input values fall on a
// grid point.
constexpr int centre = gridSide / 2;
// The optimiser's dump carried inside a grid restart is far smaller.
constexpr std::uint64_t largestCarriedDump = std::uint64_t{1} << 31;

// Slots count from 1 and the array from 0, hence the minus one. The result refers into the state's
// geometry, so runGrid both reads the input values and sets each point through it.
double& coordinate(CalculationState& state, const GridCoordinates& grid, int which) {
    return state.geometry.atom(grid.atom[which]).coordinates[static_cast<std::size_t>(grid.slot[which] - 1)];
}

// Row i and column k (0-based, k counted from the lowest second value) of
// point q of the snake order.
struct GridPosition {
    int row = 0;
    int column = 0;
};

// Even rows run upwards and odd rows downwards, so that consecutive points differ by one step in
// one coordinate. Point 10 is row 0, column 10; point 11 is row 1, column 10; point 21 is row 1,
// column 0.
GridPosition positionOf(int q) {
    const int row = q / gridSide;
    const int along = q % gridSide;
    return {row, row % 2 == 0 ? along : gridSide - 1 - along};
}

[[noreturn]] void stopDamaged(JobIo& io, int record) {
    stopWithError(io, formatRecords(damagedLayout, {io.files.restart.string(), record}));
}

RestartFileHeader gridHeader(const JobSetup& setup, const CalculationState& state) {
    return restartHeaderFor(setup, state, gridLayout);
}

// Appends the bytes as they lie in memory, so the reader must copy back the same types in the same
// order. A double may land on an unaligned offset (the energies start at byte 4), which memcpy
// allows.
template <typename T>
void put(std::vector<unsigned char>& bytes, T value) {
    const std::size_t at = bytes.size();
    bytes.resize(at + sizeof(T));
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// The grid's file: the point to resume, the energies so far, the start
// values of that point, and FLEPO's dump of it when the stop came inside
// its optimisation (the densities are then in FLEPO's dump; otherwise the
// grid writes the density file itself).
void writeGridRestart(const JobSetup& setup, const CalculationState& state, JobIo& io, int point,
                      const GridEnergies& energies, const std::vector<double>& start, bool flepoDumped) {
    std::string flepoDump;
    // FLEPO has just written its dump under the name the grid's file will take, so it must be in
    // memory before writeRestartFiles is called.
    if (flepoDumped) {
        FileContents file = readRegularFile(io.files.restart);
        if (!file.ok) stopWithError(io, formatRecords(notReadLayout, {io.files.restart.string(), upperCaseText(file.problem)}));
        flepoDump = std::move(file.bytes);
    }
    std::ostringstream out(std::ios::binary);
    writeRestartHeader(out, gridHeader(setup, state));
    std::vector<unsigned char> progress;
    // The first record is a 4-byte point number and 121 doubles, 972 bytes in all; points not yet
    // computed still hold 0.
    put(progress, static_cast<std::int32_t>(point));
    for (const auto& row : energies)
        for (double e : row) put(progress, e);
    writeRestartRecord(out, progress);
    std::vector<unsigned char> values;
    for (double x : start) put(values, x);
    writeRestartRecord(out, values);
    std::vector<unsigned char> size;
    // The size is written even when it is 0, which tells the reader that no fourth record follows.
    put(size, static_cast<std::uint64_t>(flepoDump.size()));
    writeRestartRecord(out, size);
    if (!flepoDump.empty()) writeRestartRecord(out, std::vector<unsigned char>(flepoDump.begin(), flepoDump.end()));
    // FLEPO's dump wrote the density file with its own file.
    std::vector<FileUpdate> companions;
    if (!flepoDumped) companions.push_back({io.files.density, densityFileBytes(setup, state)});
    writeRestartFiles(io, std::move(out).str(), std::move(companions));
}

struct GridResume {
    int point = 0;
    bool flepoDumped = false;
};

// Reads the grid's file.  A carried optimiser dump is put back in its
// place for FLEPO's restore at its first call; without one the densities
// are read here.
GridResume readGridRestart(const JobSetup& setup, CalculationState& state, JobIo& io, GridEnergies& energies,
                           std::vector<double>& start) {
    std::istringstream in(readRestartFileBytes(io), std::ios::binary);
    checkRestartHeader(io, in, gridHeader(setup, state));
    std::vector<unsigned char> bytes;
    readRestartRecord(io, in, 1, sizeof(std::int32_t) + gridPoints * sizeof(double), bytes);
    std::int32_t stored = 0;
    std::memcpy(&stored, bytes.data(), sizeof stored);
    std::size_t at = sizeof stored;
    for (auto& row : energies)
        for (double& e : row) {
            std::memcpy(&e, bytes.data() + at, sizeof e);
            at += sizeof e;
            if (!std::isfinite(e)) stopDamaged(io, 1);
        }
    // Only 0 to 120 name a point: a negative one would index outside the energies, and 121 would
    // skip the loop of runGrid.
    if (stored < 0 || stored >= gridPoints) stopDamaged(io, 1);
    // start arrives sized to the variables of the present job, and the record has to hold just as
    // many values.
    readRestartRecord(io, in, 2, start.size() * sizeof(double), bytes);
    for (std::size_t i = 0; i < start.size(); ++i) {
        std::memcpy(&start[i], bytes.data() + i * sizeof(double), sizeof(double));
        if (!std::isfinite(start[i])) stopDamaged(io, 2);
    }
    readRestartRecord(io, in, 3, sizeof(std::uint64_t), bytes);
    std::uint64_t size = 0;
    std::memcpy(&size, bytes.data(), sizeof size);
    // Tested before the size is handed on as a record length, so that a damaged value cannot ask
    // for an enormous buffer.
    if (size > largestCarriedDump) stopDamaged(io, 3);
    GridResume resume{stored, size > 0};
    if (resume.flepoDumped) {
        std::vector<unsigned char> flepoDump;
        readRestartRecord(io, in, 4, static_cast<std::size_t>(size), flepoDump);
        if (in.peek() != std::istringstream::traits_type::eof()) stopDamaged(io, 4);
        // FLEPO looks for its dump under the same name, so this overwrites the grid's own file;
        // what that file held is in memory by now.
        const std::string problem =
            replaceFile(io.files.restart, std::string(flepoDump.begin(), flepoDump.end()));
        if (!problem.empty())
            stopWithError(io, formatRecords(notWrittenLayout, {io.files.restart.string(), upperCaseText(problem)}));
    } else {
        readDensityFile(setup, state, io, setup.basis.uhf);
    }
    return resume;
}

}  // namespace

GridEnergies runGrid(const JobSetup& setup, CalculationState& state, JobIo& io) {
    const GridCoordinates& grid = setup.grid;
    std::array<double, 2> step = {setup.settings.gridStep1, setup.settings.gridStep2};
    std::array<double, 2> shownFactor{};
    std::array<double, 2> centreValue{};
    // Angle steps come in degrees and are applied in radians, so 10 becomes 0.1745, while lengths
    // keep a factor of 1. The centre values have to be read here, before the loop overwrites the
    // coordinates.
    for (int c = 0; c < 2; ++c) {
        const bool length = grid.slot[c] == 1;
        if (!length) step[c] /= gridDegreesPerRadian;
        shownFactor[c] = length ? 1.0 : gridDegreesPerRadian;
        centreValue[c] = coordinate(state, grid, c);
    }

    GridEnergies energies{};
    std::vector<double> x(state.variables.count);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = state.variables.entries[i].value;
    int first = 0;
    if (setup.settings.restart) {
        const GridResume resume = readGridRestart(setup, state, io, energies, x);
        first = resume.point;
        // Between points there is no optimisation to restore: FLEPO starts
        // afresh from the stored values.
        if (!resume.flepoDumped) {
            state.optimizer.started = true;
            startCpuBudget(setup.settings, state.optimizer, io);
        }
        writeRecords(io.report(), resumingLayout, {first + 1});
    }
    writeRecords(io.report(), listHeadingLayout);

    // Starts from 0 in a resumed job too, so the time test works with the points of the present
    // run alone.
    double longestPointSeconds = 0.0;
    for (int q = first; q < gridPoints; ++q) {
        // A stop request, or too little time left for another point,
        // between points: the grid keeps its place and ends the job.
        const double pointStart = cpuSeconds(io.clock);
        if (q > first) {
            const bool stopRequested = checkStopRequest(io);
            const double used = cpuSeconds(io.clock) - io.clock.jobStartTime;
            // Another point is begun only if twice the longest time so far is left. With a longest
            // point of 40 s and 70 s left, 70 < 80 and the grid stops. The first point of a run
            // skips this test.
            if (stopRequested || setup.settings.timeLimitSeconds - used < 2.0 * longestPointSeconds) {
                writeGridRestart(setup, state, io, q, energies, x, false);
                writeRecords(io.report(), dumpedLayout);
                stopWithRestartWritten(io);
            }
        }
        const GridPosition at = positionOf(q);
        // Counted from the centre rather than added up step by step, so rounding does not build up
        // and a resumed run lands on the same values. With a centre of 1.5 and a step of 0.1, row
        // 0 gives 1.0 and row 10 gives 2.0.
        coordinate(state, grid, 0) = centreValue[0] + (at.row - centre) * step[0];
        coordinate(state, grid, 1) = centreValue[1] + (at.column - centre) * step[1];
        // FLEPO changes x as it works; the copy keeps the values this point began with, which the
        // restart file has to hold.
        const std::vector<double> start = x;
        double heat = 0.0;
        try {
            FLEPO(setup, state, io, x, heat);
        } catch (const JobStop& stop) {
            // Only an early stop has a dump of FLEPO's to wrap. The exception travels on in either
            // case, so the job still ends.
            if (stop.exitStatus == ExitStatus::stoppedEarly) writeGridRestart(setup, state, io, q, energies, start, true);
            throw;
        }
        longestPointSeconds = std::max(longestPointSeconds, cpuSeconds(io.clock) - pointStart);
        // The optimised values go back into the state, and x stays as it is to start the next
        // point.
        for (std::size_t i = 0; i < x.size(); ++i) state.variables.entries[i].value = x[i];
        state.heatOfFormation = heat;
        // Stored by position and not by order of visit, so that the odd rows also read from the
        // lowest second value upwards.
        energies[static_cast<std::size_t>(at.row)][static_cast<std::size_t>(at.column)] = heat;
        writeRecords(io.report(), pointLayout,
                     {shownFactor[0] * coordinate(state, grid, 0), shownFactor[1] * coordinate(state, grid, 1), heat});
    }

    writeRecords(io.report(), axesLayout);
    writeRecords(io.report(), tableHeadingLayout);
    for (const auto& row : energies) {
        FormatItems items;
        appendItems(items, row);
        writeRecords(io.report(), tableRowLayout, items);
    }
    return energies;
}

}  // namespace quorb
