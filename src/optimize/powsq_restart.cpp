// POWSQ's restart file (unit 9) with the density file (unit 10).

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string_view>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/output_layout.h"
#include "common/stop_job.h"
#include "geometry/symmetry.h"
#include "optimize/powsq.h"
#include "optimize/restart_file.h"
#include "optimize/restart_records.h"
#include "scf/density_matrix.h"
#include "scf/scf_driver.h"

namespace quorb {

namespace {

// Written into the header by dump and checked by restore, so that a file with another layout name
// is refused.
inline constexpr std::string_view sigmaLayout = "SIGMA";
constexpr std::int32_t hessianComplete = -99;

constexpr std::string_view restoringLayout = "(/,/,10X,' RESTORING DATA FROM DISK',/)";
constexpr std::string_view functionLayout = "(10X,'FUNCTION =',F13.6,/,/)";
constexpr std::string_view timeUpLayout = "(/,/,10X,'- - - - - - - TIME UP - - - - - - -',/,/)";
constexpr std::string_view textLayout = "(A)";
constexpr std::string_view gradientNormLayout = "(/,/,10X,'CURRENT VALUE OF GRADIENT NORM =',F12.6)";
constexpr std::string_view geometryLayout = "(/,10X,'CURRENT VALUE OF GEOMETRY',/)";

// Record 1 holds these nine integers and then the Hessian point, ten words or 40 bytes. Only the
// SCF count and the mode are filled; the others are written as zero.
constexpr std::size_t controlWords = 9;
constexpr std::size_t scfCountWord = 7;  // 0-based: word 8
constexpr std::size_t modeWord = 8;      // word 9

double euclidean(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
}

// Reads the records in exactly the order dump writes them, each with a size that follows from n. A
// file for another number of variables therefore fits neither the header nor the records.
void restore(const JobSetup& setup, CalculationState& state, JobIo& io, PowsqState& w, std::vector<double>& x) {
    const std::size_t n = state.variables.count;
    writeRecords(io.report(), restoringLayout);
    std::istringstream in(readRestartFileBytes(io), std::ios::binary);
    checkRestartHeader(io, in, restartHeaderFor(setup, state, sigmaLayout));
    readCheckedRecord(io, in, 1, (controlWords + 1) * 4, [&](RecordCursor& r) {
        std::array<std::int32_t, controlWords> control{};
        for (std::int32_t& c : control) c = r.get<std::int32_t>();
        w.hessianPoint = r.get<std::int32_t>();
        state.scfCount = control[scfCountWord];
        // Either the matrix is complete or the point is a variable number from 1 to n; anything
        // else would start the differences at a wrong row.
        const bool pointValid =
            w.hessianPoint == hessianComplete || (w.hessianPoint >= 1 && w.hessianPoint <= static_cast<std::int32_t>(n));
        // The mode is checked but not used further: both kinds of dump are restored in the same
        // way.
        return pointValid && (control[modeWord] == 1 || control[modeWord] == 2) && control[scfCountWord] >= 0 &&
               control[scfCountWord] <= restartCounterLimit;
    });
    readCheckedRecord(io, in, 2, n * 8, [&](RecordCursor& r) {
        r.get(x, n);
        return true;
    });
    readCheckedRecord(io, in, 3, n * 8, [&](RecordCursor& r) {
        w.GMIN1.clear();
        r.get(w.GMIN1, n);
        return true;
    });
    // The function value shown is the norm of the stored gradient, the quantity POWSQ minimises,
    // not the heat.
    writeRecords(io.report(), functionLayout, {euclidean(w.GMIN1)});
    // Record 4 is H and record 5 is S, n * n doubles each, column by column. They must come from
    // the same dump, since each column of S belongs to a row of H.
    for (auto [record, M] : {std::pair{4, &w.H}, std::pair{5, &w.S}}) {
        readCheckedRecord(io, in, record, n * n * 8, [&](RecordCursor& r) {
            M->clear();
            r.get(*M, n * n);
            return true;
        });
    }
    // One triangle with its diagonal: for n = 3 that is 6 doubles, 48 bytes. POWSQ rebuilds P from
    // H at the start of each cycle, so the stored values do not affect the next step.
    readCheckedRecord(io, in, 6, packedSize(n) * 8, [&](RecordCursor& r) {
        w.P.resize(n);
        r.get(w.P.values, packedSize(n));
        return true;
    });
    // Seven doubles with no labels, so their order here must match the list in dump.
    readCheckedRecord(io, in, 7, 7 * 8, [&](RecordCursor& r) {
        w.AMIN = r.get<double>();
        w.ANEXT = r.get<double>();
        w.GMIN = r.get<double>();
        w.alpha = r.get<double>();
        w.alphaB = r.get<double>();
        // The count of looks is stored as a double: a whole number in range, or the record is damaged.
        const double looks = r.get<double>();
        // A value such as 2.5, a negative one or a NaN marks the record as damaged. The upper
        // bound also keeps the conversion below within the integer range.
        const bool looksValid = std::isfinite(looks) && looks >= 0.0 && looks <= restartCounterLimit &&
                                std::trunc(looks) == looks;
        // Converted only when valid, because casting an out-of-range double to an integer is
        // undefined.
        w.looks = looksValid ? static_cast<std::int32_t>(looks) : 0;
        w.heat = r.get<double>();
        return looksValid;
    });
    readCheckedRecord(io, in, 8, n * 8, [&](RecordCursor& r) {
        r.get(state.gradientErrors, n);
        return true;
    });
    // The SCF data come last, as record 9, just as dump appends them.
    restoreScfState(setup, state, io, in, 9);
    // Resume after the point stored; a complete matrix skips the differences.
    ++w.hessianPoint;
}

// Builds the whole restart file in memory and hands it over together with the density file in one
// call at the end, so nothing is written until all records are ready.
void dump(const JobSetup& setup, CalculationState& state, JobIo& io, int mode, const std::vector<double>& x,
          const PowsqState& w) {
    const std::size_t n = state.variables.count;
    std::ostringstream out(std::ios::binary);
    writeRestartHeader(out, restartHeaderFor(setup, state, sigmaLayout));
    // During the differences, the last point completed.
    const std::int32_t point = w.hessianPoint;
    RecordBytes first;
    // Word 7 (0-based) takes the SCF count, word 8 the mode, and the rest zero.
    for (std::size_t c = 0; c < controlWords; ++c)
        first.put(static_cast<std::int32_t>(c == scfCountWord ? state.scfCount : c == modeWord ? mode : 0));
    first.put(point);
    writeRestartRecord(out, first.bytes);
    // Records 2 and 3: the current variables and the gradient that belongs to them.
    for (const std::vector<double>* v : std::initializer_list<const std::vector<double>*>{&x, &w.GMIN1}) {
        RecordBytes r;
        r.put(*v, n);
        writeRestartRecord(out, r.bytes);
    }
    for (const std::vector<double>* M : std::initializer_list<const std::vector<double>*>{&w.H, &w.S}) {
        RecordBytes r;
        r.put(*M, n * n);
        writeRestartRecord(out, r.bytes);
    }
    RecordBytes packed;
    packed.put(w.P.values, packedSize(n));
    writeRestartRecord(out, packed.bytes);
    RecordBytes search;
    // The look count goes in as a double so that the record holds a single type; a 32-bit integer
    // is represented exactly.
    for (double v : {w.AMIN, w.ANEXT, w.GMIN, w.alpha, w.alphaB, static_cast<double>(w.looks), w.heat})
        search.put(v);
    writeRestartRecord(out, search.bytes);
    RecordBytes errors;
    errors.put(state.gradientErrors, n);
    writeRestartRecord(out, errors.bytes);
    writeScfCarryOverRecord(out, setup, state);
    // Both files are passed together because a restart needs the density that goes with the saved
    // variables.
    writeRestartFiles(io, std::move(out).str(), {{io.files.density, densityFileBytes(setup, state)}});
}

// The time-up texts: a deck that restarts the calculation from x.
void printTimeUp(const JobSetup& setup, CalculationState& state, JobIo& io, const std::vector<double>& x,
                 const PowsqState& w) {
    std::ostream& report = io.report();
    writeRecords(report, timeUpLayout);
    writeRecords(report, textLayout, {""});
    writeRecords(report, textLayout, {""});
    writeRecords(report, textLayout, {"           - THE CALCULATION IS BEING DUMPED TO DISK"});
    writeRecords(report, textLayout, {"             RESTART IT USING THE KEY-WORD \"RESTART\""});
    writeRecords(report, gradientNormLayout, {euclidean(w.GMIN1)});
    // Variables name their coordinate by a 1-based slot, so slot 2 goes to coordinates[1].
    for (std::size_t i = 0; i < state.variables.count && i < x.size(); ++i) {
        const OptimizationVariable& v = state.variables.entries[i];
        state.geometry.atom(v.atom).coordinates[static_cast<std::size_t>(v.slot - 1)] = x[i];
    }
    // Must follow the loop, since coordinates tied by symmetry are derived from the ones just set,
    // and must precede the deck, which would otherwise show old values for them.
    if (setup.symmetry.count() > 0) applySymmetry(setup, report, state.geometry);
    writeRecords(report, geometryLayout);
    printResumeDeck(setup, state, report);
}

}  // namespace

// Mode 0 requires restoredX, which is dereferenced without a test; the other modes ignore it and
// read x. POWSQ passes the same vector for both when it restores.
void powsqRestart(const JobSetup& setup, CalculationState& state, JobIo& io, int mode, const std::vector<double>& x,
                  PowsqState& powsq, std::vector<double>* restoredX) {
    if (mode == 0) {
        restore(setup, state, io, powsq, *restoredX);
        return;
    }
    // The texts come before the dump, so at time-up the geometry already matches x when the files
    // are written. A periodic dump leaves the geometry and the report alone.
    if (mode == 1) printTimeUp(setup, state, io, x, powsq);
    dump(setup, state, io, mode, x, powsq);
}

}  // namespace quorb
