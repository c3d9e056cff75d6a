// NLLSQ's restart file (unit 9) with the density file (unit 10).

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <ostream>
#include <sstream>
#include <string_view>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/output_layout.h"
#include "common/stop_job.h"
#include "geometry/symmetry.h"
#include "optimize/nllsq.h"
#include "optimize/restart_file.h"
#include "optimize/restart_records.h"
#include "scf/density_matrix.h"
#include "scf/scf_driver.h"

namespace quorb {

namespace {

// The same name goes into the header that dump writes and into the one restore expects, so a
// change here makes earlier files unreadable.
inline constexpr std::string_view nllsqLayout = "NLLSQ";

constexpr std::string_view restoringLayout = "(/,/,10X,' RESTORING DATA FROM DISK',/)";
constexpr std::string_view timeUpLayout = "(/,/,10X,' **** TIME UP ****')";
constexpr std::string_view currentValuesLayout = "(/,/,10X,' CURRENT VALUES OF GEOMETRIC VARIABLES',/,/)";
constexpr std::string_view restartAdviceLayout = "(/,/,10X,'TO RESTART CALCULATION USE THE KEYWORD \"RESTART\".')";

// This must equal the number of counters listed in both restore and dump, because the expected
// length of record 1 is computed from it.
constexpr std::size_t counterWords = 7;
// Four values of NllsqState plus two zero fillers, which dump writes and restore reads past.
constexpr std::size_t realWords = 6;

void writeRecord(std::ostream& out, const RecordBytes& r) { writeRestartRecord(out, r.bytes); }

// Reads the records in exactly the order dump writes them. The header is checked first, since the
// record lengths below are worked out from this job's own n.
void restore(const JobSetup& setup, CalculationState& state, JobIo& io, NllsqState& s) {
    const std::size_t n = state.variables.count;
    writeRecords(io.report(), restoringLayout);
    std::istringstream in(readRestartFileBytes(io), std::ios::binary);
    checkRestartHeader(io, in, restartHeaderFor(setup, state, nllsqLayout));

    // Bytes of record 1: counters, reals, g, a count, x0 and a second count. For n = 3 that is 28
    // + 48 + 24 + 4 + 24 + 4 = 132.
    const std::size_t first = counterWords * 4 + realWords * 8 + n * 8 + 4 + n * 8 + 4;
    readCheckedRecord(io, in, 1, first, [&](RecordCursor& r) {
        NllsqCounters& c = s.counters;
        for (std::int32_t* w : {&c.savedScfCount, &c.cyclesDone, &c.sinceOrthogonal, &c.orthogonalIndex,
                                &c.evaluations, &c.spare6, &c.spare7})
            *w = r.get<std::int32_t>();
        s.heat = r.get<double>();
        s.alf = r.get<double>();
        s.ssq = r.get<double>();
        s.dnorm = r.get<double>();
        // These two reads discard the fillers; without them the cursor would take g from the wrong
        // place.
        r.get<double>();
        r.get<double>();
        s.g.clear();
        r.get(s.g, n);
        const auto count = r.get<std::int32_t>();
        s.x0.clear();
        r.get(s.x0, n);
        const auto order = r.get<std::int32_t>();
        // The axis index counts from 1, so 0 is refused here although the loop below would let it
        // pass. The two spare words are not tested.
        bool countersInRange = c.orthogonalIndex >= 1;
        for (std::int32_t w : {c.savedScfCount, c.cyclesDone, c.sinceOrthogonal, c.orthogonalIndex, c.evaluations})
            countersInRange = countersInRange && w >= 0 && w <= restartCounterLimit;
        // Both stored counts must equal n. The comparisons on alf and ssq are also false for a
        // NaN, so such a record is refused too.
        return count == static_cast<std::int32_t>(n) && order == count && countersInRange && s.alf > 0.0 &&
               s.ssq >= 0.0;
    });
    for (auto [record, M] : {std::pair{2, &s.Q}, std::pair{3, &s.R}}) {
        readCheckedRecord(io, in, record, n * n * 8, [&](RecordCursor& r) {
            M->clear();
            r.get(*M, n * n);
            return true;
        });
    }
    readCheckedRecord(io, in, 4, n * 8, [&](RecordCursor& r) {
        s.d.clear();
        r.get(s.d, n);
        return true;
    });
    // The gradient errors belong to the calculation state and not to NllsqState, so they have a
    // record of their own.
    readCheckedRecord(io, in, 5, n * 8, [&](RecordCursor& r) {
        r.get(state.gradientErrors, n);
        return true;
    });
    restoreScfState(setup, state, io, in, 6);
}

// The whole image is built in memory and handed over together with the density bytes in one call.
// Any change of order or type here needs the same change in restore.
void dump(const JobSetup& setup, CalculationState& state, JobIo& io, const NllsqState& s) {
    const std::size_t n = state.variables.count;
    std::ostringstream out(std::ios::binary);
    writeRestartHeader(out, restartHeaderFor(setup, state, nllsqLayout));
    RecordBytes first;
    const NllsqCounters& c = s.counters;
    for (std::int32_t w : {c.savedScfCount, c.cyclesDone, c.sinceOrthogonal, c.orthogonalIndex, c.evaluations,
                           c.spare6, c.spare7})
        first.put(w);
    for (double v : {s.heat, s.alf, s.ssq, s.dnorm, 0.0, 0.0}) first.put(v);
    first.put(s.g, n);
    first.put(static_cast<std::int32_t>(n));
    first.put(s.x0, n);
    first.put(static_cast<std::int32_t>(n));
    writeRecord(out, first);
    for (const std::vector<double>* M : {&s.Q, &s.R}) {
        RecordBytes r;
        r.put(*M, n * n);
        writeRecord(out, r);
    }
    // The list type is spelled out because one pointer is to const and the other is not, so it
    // could not be deduced from the braces.
    for (const std::vector<double>* v : std::initializer_list<const std::vector<double>*>{&s.d, &state.gradientErrors}) {
        RecordBytes r;
        r.put(*v, n);
        writeRecord(out, r);
    }
    writeScfCarryOverRecord(out, setup, state);
    writeRestartFiles(io, std::move(out).str(), {{io.files.density, densityFileBytes(setup, state)}});
}

// The time-up texts: a deck that restarts the calculation from x0.
void printTimeUp(const JobSetup& setup, CalculationState& state, JobIo& io, const NllsqState& s) {
    std::ostream& report = io.report();
    // The loop ends at the shorter of the two lists, so an x0 not yet filled leaves the geometry
    // as it is. Slots count from 1, hence the index slot - 1.
    for (std::size_t i = 0; i < state.variables.count && i < s.x0.size(); ++i) {
        const OptimizationVariable& v = state.variables.entries[i];
        state.geometry.atom(v.atom).coordinates[static_cast<std::size_t>(v.slot - 1)] = s.x0[i];
    }
    // This has to follow the loop, so that the dependent coordinates are derived from the values
    // of x0 and the deck prints a consistent geometry.
    if (setup.symmetry.count() > 0) applySymmetry(setup, report, state.geometry);
    writeRecords(report, timeUpLayout);
    writeRecords(report, currentValuesLayout);
    printResumeDeck(setup, state, report);
    writeRecords(report, restartAdviceLayout);
}

}  // namespace

void nllsqRestart(const JobSetup& setup, CalculationState& state, JobIo& io, int mode, NllsqState& nllsq) {
    if (mode == 0) {
        restore(setup, state, io, nllsq);
        return;
    }
    // The time-up texts come first and put x0 into state.geometry, so the dump that follows sees
    // that geometry. Modes other than 0 and 1 dump without printing.
    if (mode == 1) printTimeUp(setup, state, io, nllsq);
    dump(setup, state, io, nllsq);
}

}  // namespace quorb
