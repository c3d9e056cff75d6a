#pragma once
#include <iosfwd>

namespace quorb {

// One "COMPUTATION TIME = ..." record in days, hours, minutes and seconds.
void printComputationTime(std::ostream& out, double seconds);

}  // namespace quorb
