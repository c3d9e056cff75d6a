#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

namespace quorb {

// The first number at or after the 0-based position `start`; 0 when none.
double readNumber(std::string_view text, std::size_t start = 0);
// The characters [start, end) of one number without exponent.
double readDigits(std::string_view text, std::size_t start, std::size_t end);
// Every number of a data line (TABs and commas count as blanks); a word
// without a number takes the value of the next number to its right.
std::vector<double> splitNumbers(std::string_view line);

}  // namespace quorb
