#pragma once
// One cycle of a geometry optimisation as the cycle line of the report shows
// it, kept for the results file and the progress line.

namespace quorb {

struct OptimizationStep {
    int cycle = 0;
    double heatOfFormation = 0.0;  // kcal/mol
    double gradientNorm = 0.0;     // kcal/mol per A or radian
};

}  // namespace quorb
