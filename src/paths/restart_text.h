#pragma once
// Reading the text restart file of the reaction dynamics, whose groups are
// lines of numbers.

#include <cstddef>
#include <istream>
#include <vector>

namespace quorb {

// One line of exactly `count` finite numbers into `values`; false for a
// missing line, a word that is not a finite number, or another count.
bool readNumberLine(std::istream& in, std::size_t count, std::vector<double>& values);

}  // namespace quorb
