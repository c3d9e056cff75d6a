#pragma once
// Fixed texts of the final report.

#include <array>
#include <string_view>

namespace quorb {

// Why the calculation ended, indexed by exitReason 1..12 (entry 0 unused).
inline constexpr std::array<std::string_view, 13> terminationMessages = {
    "",
    " 1SCF WAS SPECIFIED, SO BFGS WAS NOT USED",
    " GRADIENTS WERE INITIALLY ACCEPTABLY SMALL",
    " HERBERTS TEST WAS SATISFIED IN BFGS",
    " THE LINE MINIMIZATION FAILED TWICE IN A ROW.   TAKE CARE!",
    " BFGS FAILED DUE TO COUNTS EXCEEDED. TAKE CARE!",
    " PETERS TEST WAS SATISFIED IN BFGS OPTIMIZATION",
    " THIS MESSAGE SHOULD NEVER APPEAR, CONSULT A PROGRAMMER!!",
    " GRADIENT TEST NOT PASSED, BUT FURTHER WORK NOT JUSTIFIED",
    " A FAILURE HAS OCCURRED, TREAT RESULTS WITH CAUTION!!",
    " GEOMETRY OPTIMIZED USING NLLSQ. GRADIENT NORM MINIMIZED",
    " GEOMETRY OPTIMIZED USING POWSQ. GRADIENT NORM MINIMIZED",
    " CYCLES EXCEEDED, GRADIENT NOT FULLY MINIMIZED IN NLLSQ",
};

// The state of the SCF, indexed by scfStatus 1..2 (entry 0 unused).
inline constexpr std::array<std::string_view, 3> scfMessages = {
    "",
    " SCF FIELD WAS ACHIEVED",
    "  ++++----**** FAILED TO ACHIEVE SCF. ****----++++",
};

// Coordinate kinds of an internal geometry, by slot 1..3 (entry 0 unused).
inline constexpr std::array<std::string_view, 4> coordinateTypeLabels = {"", "BOND", "ANGLE", "DIHEDRAL"};

}  // namespace quorb
