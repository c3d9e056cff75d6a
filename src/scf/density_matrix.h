#pragma once
// Density matrices from occupied orbitals, the first guess, the density
// file (unit 10) and orbital following for "FILL=".

#include <ostream>
#include <string>
#include <vector>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/packed_matrix.h"

namespace quorb {


// P(m,v) = 2 sum_{k < nDouble} C(m,k)C(v,k) + fract sum_{nDouble <= k < nLast} C(m,k)C(v,k),
// columns k of C with leading dimension leadingDim.  nLast is raised to
// nDouble when smaller.  With allowComplement and nLast > n/2 the same
// matrix is formed from the fewer empty orbitals (the columns are assumed
// orthonormal and complete).
void densityFromOrbitals(const std::vector<double>& C, int leadingDim, int n, int nDouble, int& nLast, double fract,
                         PackedMatrix& P, bool allowComplement);

// The orbital followed by "FILL=" during one SCF: its current 0-based
// column, and whether its reference copy has been taken yet.
struct FillRequest {
    int column = 0;
    bool referenceTaken = false;
};

// Keeps the followed orbital occupied: until fill.referenceTaken it copies
// column fill.column to followedOrbital; afterwards it finds the column that
// still resembles it and, when it lies above the nOcc doubly occupied ones,
// exchanges it with column nOcc - 1.  A lost orbital is reported to `report`.
void SWAP(std::ostream& report, std::vector<double>& followedOrbital, std::vector<double>& C, int n, int leadingDim,
          int nOcc, FillRequest& fill);

// First guess of state.density from the basis's initial diagonal densities
// and the occupancy counts in setup.scf; also primes the previous-density
// stores of the density extrapolation.
void initialDensity(const JobSetup& setup, CalculationState& state);

// Reads PA (and PB when isUHF) into state.density from the density file
// io.files.density and primes the previous-density stores.  A missing,
// short or mismatched file stops the job with a message.
void readDensityFile(const JobSetup& setup, CalculationState& state, JobIo& io, bool isUHF);

// The density file's contents: PA, and PB for an unrestricted calculation.
std::string densityFileBytes(const JobSetup& setup, const CalculationState& state);

// Writes PA (and PB for an unrestricted calculation) to the density file,
// replacing it only once the new one is complete (common/file_replacement.h).
void writeDensityFile(const JobSetup& setup, const CalculationState& state, JobIo& io);

}  // namespace quorb
