#pragma once
// The optimiser's restart file (unit 9, io.files.restart) with the density
// file (unit 10), and the header every restart layout starts with.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_replacement.h"
#include "common/geometry_table.h"
#include "common/optimizer_state.h"
#include "common/scf_state.h"
#include "optimize/restart_records.h"

namespace quorb {

struct CalculationState;
struct JobIo;
struct JobSetup;

// Identifies a restart file: which driver's layout it holds and for how
// many variables and atoms it was written.  Every restart layout begins
// with it so that a file written by another driver or for another molecule
// is recognised instead of being read as garbage.
struct RestartFileHeader {
    std::string layout;  // at most 8 characters, e.g. "FLEPO", "PATH"
    std::int32_t variableCount = 0;
    std::int32_t atomCount = 0;
    std::string method;                 // at most 8 characters: "MNDO", "AM1", "PM3", "MINDO/3"
    std::vector<std::int32_t> elements;  // element number of every atom, in input order (atomCount)
};

// The header of a restart file of `layout` for this job: its variables,
// its atoms with their elements, its Hamiltonian.
RestartFileHeader restartHeaderFor(const JobSetup& setup, const CalculationState& state, std::string_view layout);

// Restart layouts of this file: an optimisation, and an optimisation that
// also carries the progress of a reaction path.
inline constexpr std::string_view optimizerLayout = "FLEPO";
inline constexpr std::string_view pathLayout = "PATH";

void writeRestartHeader(std::ostream& out, const RestartFileHeader& header);

// Reads the header of io.files.restart from `in` and stops the job with a
// message (exit status 1) when the file is missing or empty, was not
// written by this program, holds another layout, another number of
// variables or atoms, other elements or another Hamiltonian than `expected`.
void checkRestartHeader(JobIo& io, std::istream& in, const RestartFileHeader& expected);

// A restart file is written as one piece: the header and records, closed by
// a CRC-32 of all of them (common/record_checksum.h).
//
// Reads io.files.restart whole (a regular file only) and returns its bytes
// without the checksum, for checkRestartHeader and readRestartRecord to
// read from.  Stops the job with a message (exit status 1) when the file
// is missing or empty, is not a regular file, was not written by this
// program, or its checksum does not match (the file is damaged).
std::string readRestartFileBytes(JobIo& io);

// Appends the checksum to `restartBytes` and writes io.files.restart, with
// `companions` (the density file) as a set (common/file_replacement.h):
// nothing is replaced unless every file was written completely.  A
// failure stops the job with a message naming the file and the reason;
// the previous files stay as they were.
void writeRestartFiles(JobIo& io, std::string restartBytes, std::vector<FileUpdate> companions = {});

// Checks the Hamiltonian and elements a restart file was written for
// against `expected` (its method and elements) and stops the job with the
// header's messages (exit status 1) when they differ; for restart layouts
// that keep them in a form of their own (the trajectory's text file).
void checkRestartIdentity(JobIo& io, const std::string& method, const std::vector<std::int32_t>& elements,
                          const RestartFileHeader& expected);

// Ends a job whose driver stopped before the end (time limit, stop request
// or signal) after writing its restart file: the closing line
// " == QUORB STOPPED, RESTART WRITTEN ==", then exit status 4 with the
// message that says how to resume.
[[noreturn]] void stopWithRestartWritten(JobIo& io);

// Counters read back from a restart file are accepted from 0 up to this
// bound: far beyond any run, far enough below the int range that counting
// on from them cannot overflow.
inline constexpr std::int32_t restartCounterLimit = 100000000;

// Length-prefixed records of doubles and 32-bit integers.
void writeRestartRecord(std::ostream& out, const std::vector<unsigned char>& bytes);
// Reads the next record into bytes; stops the job naming the record when it
// is missing, short or of another length than expectedBytes.
void readRestartRecord(JobIo& io, std::istream& in, int recordNumber, std::size_t expectedBytes,
                       std::vector<unsigned char>& bytes);

// The SCF state carried from one point to the next (level shifts,
// extrapolation history, last orbitals) as one record, so that a resumed
// run's next SCF is the one the interrupted run would have made.  A record
// of another length or with a value that is not finite stops the job.
// It is applied (applyScfCarryOver) after the density file has been read.
void writeScfCarryOverRecord(std::ostream& out, const JobSetup& setup, const CalculationState& state);
ScfCarryOver readScfCarryOverRecord(const JobSetup& setup, JobIo& io, std::istream& in, int recordNumber);

// The keyword line, the titles, the geometry as deck records and the
// symmetry relations: the deck an optimiser's dump prints for resuming.
void printResumeDeck(const JobSetup& setup, CalculationState& state, std::ostream& report);

// The SCF as the interrupted run left it: record `recordNumber`'s carried
// state, the density file, then the carried state applied over the
// densities whose history it holds.
void restoreScfState(const JobSetup& setup, CalculationState& state, JobIo& io, std::istream& in, int recordNumber);

// Stops the job (exit status 1) saying that record `recordNumber` of the
// restart file is truncated or damaged.
[[noreturn]] void stopDamagedRestartFile(JobIo& io, int recordNumber);

// Reads record `number` of the expected length and hands it to `read`,
// which returns false when the record's values are not those of a dump;
// such a record, or one with a damaged value, stops the job.
template <typename Read>
void readCheckedRecord(JobIo& io, std::istream& in, int number, std::size_t expectedBytes, Read read) {
    std::vector<unsigned char> bytes;
    readRestartRecord(io, in, number, expectedBytes, bytes);
    RecordCursor r{bytes};
    if (!read(r) || r.damaged) stopDamagedRestartFile(io, number);
}

// Saves (dump modes) or restores (RestartMode::restore) the optimiser:
// counters.restartMode chooses.  time is the accumulated CPU time, energy
// the heat of formation of xparam.  The variable count, gradientVector,
// inverse Hessian, lastGradient, gradientErrors, path history and
// densities are reached through state.  A time-up dump first prints the
// text of a deck that restarts the calculation; with "SADDLE" it prints
// both geometries instead, writes no file and ends the job.  A restore
// overwrites counters.restartMode with the mode stored in the file.
void optimizerRestart(const JobSetup& setup, CalculationState& state, JobIo& io, double& time,
                      std::vector<double>& xparam, std::vector<double>& probeGradient, std::vector<double>& lastPoint,
                      double& energy, OptimizerCounters& counters, OptimizerReals& reals);

// The geometry as the atom records of an input deck, with the optimisation
// flags of state.variables and setup.path, closed by the all-zero record.
std::string formatDeckGeometry(const JobSetup& setup, CalculationState& state, const GeometryTable& geometry,
                               bool convertCartesian);

}  // namespace quorb
