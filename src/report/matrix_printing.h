#pragma once
// The report's printers of symmetric matrices and of column vectors, with
// rows (and columns) labelled by orbital, by atom or by number.

#include <memory>
#include <span>

#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/trace_sink.h"

namespace quorb {

// Prints the packed lower triangle `matrix` of order |order| to `out` in
// blocks of six columns.  Labels are by atom when the order is the number
// of real atoms of `basis`, by orbital when it is the number of orbitals,
// else (and whenever `order` is negative) by number.
void printPackedMatrix(const MoleculeBasis& basis, std::ostream& out, const PackedMatrix& matrix, int order);

// Prints `columns` vectors held column by column in `vectors` (element i
// of vector j at j * leadingDimension + i) in blocks of six, each headed by
// its entry of `values` unless values[0] is exactly 0.  |rows| elements of
// each vector are printed, labelled by orbital when that is the number of
// orbitals and `rows` is positive, else by number.
void printVectors(const MoleculeBasis& basis, std::ostream& out, std::span<const double> vectors,
                  std::span<const double> values, int columns, int rows, int leadingDimension);

// The trace sink that prints to io's report (as it is at each call) with
// printPackedMatrix and printVectors, labelled from setup.basis; it refers to
// `setup` and `io`, which must outlive it.
std::unique_ptr<TraceSink> reportTraceSink(const JobSetup& setup, JobIo& io);

}  // namespace quorb
