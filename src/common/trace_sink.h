#pragma once
// Where the calculation hands matrices and vectors for printing.  The
// report side implements it with its labelled printers; the driver installs
// that implementation in the job, and a job without a sink prints none.

#include <span>

#include "common/packed_matrix.h"

namespace quorb {

struct TraceSink {
    virtual ~TraceSink() = default;

    // The packed lower triangle `matrix` of order |order|; labels by atom,
    // orbital or number as the report's printer chooses from the order.
    virtual void packedMatrix(const PackedMatrix& matrix, int order) = 0;

    // `columns` vectors held column by column (element i of vector j at
    // j * leadingDimension + i), each headed by its entry of `values`;
    // |rows| elements of each.
    virtual void vectors(std::span<const double> vectors, std::span<const double> values, int columns, int rows,
                         int leadingDimension) = 0;
};

}  // namespace quorb
