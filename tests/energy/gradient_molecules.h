#pragma once
// The heat of formation and the gradient of a job set up from a deck, at
// given variable values.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/job.h"
#include "energy/gradient_driver.h"
#include "energy/heat_of_formation.h"
#include "support/deck_job.h"

namespace quorb::testing {

inline double heatAt(Job& job, const std::vector<double>& x) { return COMPFG(job.setup, job.state, job.io, x, true, false); }

// The gradient at x from the energy function, starting from a zero
// previous gradient (as an optimiser's first cycle does).
inline std::vector<double> gradientAt(Job& job, const std::vector<double>& x) {
    job.state.gradientVector.assign(x.size(), 0.0);
    COMPFG(job.setup, job.state, job.io, x, true, true);
    return job.state.gradientVector;
}

// Central difference of the heat of formation along variable i.
inline double heatSlope(Job& job, const std::vector<double>& x, std::size_t i, double step = 1.0e-4) {
    std::vector<double> y = x;
    y[i] = x[i] + step;
    const double plus = heatAt(job, y);
    y[i] = x[i] - step;
    const double minus = heatAt(job, y);
    heatAt(job, x);
    return (plus - minus) / (2.0 * step);
}

}  // namespace quorb::testing
