#pragma once
// Configuration interaction over a window of molecular orbitals around the
// frontier levels of a restricted SCF: what the set-up fixes for the job
// (CiSettings) and what every full MECI call recomputes (CiState).

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/packed_matrix.h"

namespace quorb {

constexpr int maxCiOrbitals = 10;
constexpr int maxCiSize = 100;          // microstates kept in the C.I. matrix
constexpr int maxReadMicrostates = 2000;  // "MICROS=" list read from the deck

// One Slater determinant over the window: the alpha and the beta occupancy
// (0 or 1) of each active orbital.
struct Microstate {
    std::array<std::uint8_t, maxCiOrbitals> alpha{}, beta{};
    bool operator==(const Microstate&) const = default;
};

struct CiSettings {
    bool active = false;  // MECI follows every SCF: restricted open shells, "C.I." or "MICROS"
    int orbitalCount = 0;      // n, active orbitals
    int coreOrbitalCount = 0;  // doubly occupied orbitals below the window
    std::vector<double> referenceOccupancy;  // n_m: electrons per spin of active orbital m in the SCF reference
    double ciElectrons = 0.0;  // 2 * sum n_m
    int ciElectronCount = 0;
    int alphaCount = 0, betaCount = 0;  // electrons of each spin in generated microstates
    int requestedRoot = 1;              // 1; 2 with "EXCITED"; "ROOT=" value
    double targetSpin = -0.5;           // wanted S(S+1); negative: any spin
    std::vector<Microstate> readMicrostates;  // "MICROS=": the deck's list (empty: generated)

    bool geometryOk = false, force = false, oneScf = false, esr = false;
    bool meciPrint = false;   // "MECI"
    bool debugPrint = false;  // "DEBUG" with "MECI"
    bool large = false;
};

struct CiState {
    // Columns coreOrbitalCount + 1 ... + n of C (orbitalTotal rows each) and
    // their energies with the reference's interaction inside the window removed.
    std::vector<double> activeCoefficients;
    std::vector<double> activeEnergies;
    std::vector<double> moIntegralCache;  // (ab|cd) at ((a*n + b)*n + c)*n + d, eV
    std::vector<double> J, K;             // n x n: (ii|jj) and (ij|ij)
    double referenceEnergy = 0.0;         // eV, energy of the reference occupancy in the window

    std::vector<Microstate> microstates;  // fixed by the first full call
    bool microstatesFixed = false;
    std::vector<double> microstateEnergies;   // relative to referenceEnergy, eV
    std::vector<double> spinTerm;             // diagonal term of S**2 of each microstate
    // Spin-flip partners of each microstate: (earlier microstate, <I|S**2|J>).
    std::vector<std::vector<std::pair<int, int>>> partners;
    PackedMatrix ciMatrix;
    std::vector<double> stateEnergies, stateVectors;  // ascending; vector s at s * count
    std::vector<double> stateSpins;                   // S**2 of each state
    int selectedRoot = 0;                             // 1-based, 0 when none was chosen
    std::array<double, 9> stateCounts{};              // states found per multiplicity 1 ... 9

    // Set once the final report has asked: later full calls also correct P.
    bool oneScf = false;
    // What the last full call added to P (packed), taken out again by a reuse call.
    std::vector<double> densityCorrection;
};

}  // namespace quorb
