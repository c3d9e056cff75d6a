#pragma once
#include <cmath>

namespace quorb {

// Integer part of a number read from the deck (truncated toward zero), kept
// inside the int range so that absurd values cannot overflow.
inline int deckInteger(double value) {
    if (!(std::abs(value) < 2.0e9)) return value < 0.0 ? -2000000000 : 2000000000;
    return static_cast<int>(value);
}

}  // namespace quorb
