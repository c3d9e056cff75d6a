#pragma once
// The microstates of a configuration interaction: generated as every way
// to place the window's alpha and beta electrons in its orbitals, or read
// from the input deck after a line holding "MICRO" ("MICROS=").

#include <ostream>
#include <vector>

#include "common/ci_records.h"
#include "common/input_deck.h"

namespace quorb {

// Every set of k orbitals out of n as a row of n occupancies (1 chosen,
// 0 not), in lexicographic order of the chosen indices, the first varying
// slowest: for n = 3, k = 2 (1,1,0), (1,0,1), (0,1,1).  None when k > n.
std::vector<std::vector<std::uint8_t>> spinCombinations(int k, int n);

// All pairs (alpha combination, beta combination) of nAlpha and nBeta
// electrons in n orbitals, alpha in the outer loop.
std::vector<Microstate> generatedMicrostates(int n, int nAlpha, int nBeta);

// The `count` microstates that follow the first line holding "MICRO" after
// the keyword and title lines (searched within 1000 lines).  In each line
// the occupancies start at the first "0" or "1": n alpha, then n beta
// values, "1" occupied and "0" or blank empty.  A missing marker or line,
// a line with other characters or with occupancies beyond the window, a
// microstate whose electron count is not the window's `electrons`, and a
// microstate given twice stop the job with a message.
std::vector<Microstate> readMicrostates(const InputDeck& deck, int count, int n, int electrons, std::ostream& report);

}  // namespace quorb
