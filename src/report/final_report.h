#pragma once
// The final results report of a finished calculation and its summary in the
// summary file (unit 12).

#include <string>
#include <vector>

#include "common/geometry_table.h"
#include "common/packed_matrix.h"

namespace quorb {

struct Job;

// Prints the results at the geometry of job.state.geometry, heat being its heat of
// formation (kcal/mol) and referenceTime the cpuSeconds value from which the
// computation time is measured; then appends the summary to
// job.io.files.summary (rewound by the first report of the run).  After an SCF
// failure (scfStatus 2) only the header, the failure notice and the geometry
// are printed and the job stops with ExitStatus::jobError.
void writeFinalReport(Job& job, double referenceTime, double heat);

// Per molecular orbital M = 1..n: factor * sum over pairs of different atoms
// (A, B) and orbitals i on A, k on B of C(i, M) C(k, M) P(i, k); printed in
// records of ten.  C holds one column of orbitalTotal coefficients per orbital.
std::vector<double> bondingContributionValues(const Job& job, const std::vector<double>& C, const PackedMatrix& P,
                                              int n, double factor);
void bondingContributions(Job& job, const std::vector<double>& C, const PackedMatrix& P, int n, double factor);

// Ionisation potential (eV) from the frontier orbital energies; with one
// partly filled level half its self-repulsion is added.
double ionizationPotential(const Job& job);

// Bond angles into 0..pi (carrying pi into the dihedral) and dihedrals into
// about -pi..pi, for every atom of an internal geometry.
void bringAnglesIntoRange(GeometryTable& geometry);

// Entries of the empirical formula of the real atoms, four characters each:
// symbol and count (blank blank for 1, digit blank for 2..9, two digits
// from 10); carbon first, then increasing element number.
std::vector<std::string> empiricalFormula(const Job& job);

// The final geometry as the atom records of an input deck, with the flags
// of the variable list (walked beyond its count, so "1SCF" shows the deck's
// flags), the reaction coordinate marked -1 and the net charge of each real
// atom; followed by the terminating record.
std::string formatSummaryAtomRecords(Job& job, const std::vector<double>& netCharges);

}  // namespace quorb
