#pragma once
// The final results report of a finished calculation and its summary in the
// summary file (unit 12).

#include <ostream>
#include <string>
#include <vector>

#include "common/geometry_table.h"
#include "common/packed_matrix.h"

namespace quorb {

struct CalculationState;
struct JobIo;
struct JobSetup;
struct MoleculeBasis;
struct Results;

// Prints the results of the point `state` holds to io's report, its status
// (heat of formation in kcal/mol, gradient norm, ...) taken from `results`
// and its computation time measured from referenceTime (a cpuSeconds
// value); then appends the summary to io.files.summary (rewound by the first
// report of the run).  After an SCF failure (scfStatus 2) only the header,
// the failure notice and the geometry are printed and the job stops with
// ExitStatus::jobError.  The set-up and state are only read: what the
// report prints differently (angles brought into range, clipped orbital
// energies, ...) it works out on copies.
void writeFinalReport(const JobSetup& setup, const CalculationState& state, const Results& results, JobIo& io,
                      double referenceTime);

// Per molecular orbital M = 1..n: factor * sum over pairs of different atoms
// (A, B) and orbitals i on A, k on B of C(i, M) C(k, M) P(i, k); printed in
// records of ten.  C holds one column of orbitalTotal coefficients per orbital.
std::vector<double> bondingContributionValues(const MoleculeBasis& basis, const std::vector<double>& C,
                                              const PackedMatrix& P, int n, double factor);
void bondingContributions(const MoleculeBasis& basis, std::ostream& out, const std::vector<double>& C,
                          const PackedMatrix& P, int n, double factor);

// Ionisation potential (eV) from the frontier orbital energies of
// state.orbitals; with one partly filled level half its self-repulsion is
// added.
double ionizationPotential(const JobSetup& setup, const CalculationState& state);

// The charge of the system: the core charges less the electrons.
int systemCharge(const JobSetup& setup);

// A state holding only what the geometry routines (symmetry, Cartesian
// coordinates, the geometry printout) read and may change, copied from
// `state`, for recomputing on a copy.
CalculationState geometryScratch(const CalculationState& state);

// Bond angles into 0..pi (carrying pi into the dihedral) and dihedrals into
// about -pi..pi, for every atom of an internal geometry.
void bringAnglesIntoRange(GeometryTable& geometry);

// Entries of the empirical formula of the real atoms, four characters each:
// symbol and count (blank blank for 1, digit blank for 2..9, two digits
// from 10); carbon first, then increasing element number.
std::vector<std::string> empiricalFormula(const MoleculeBasis& basis);

// `geometry` as the atom records of an input deck, with the flags of
// `variables` (walked beyond its count, so "1SCF" shows the deck's flags),
// the reaction coordinate of setup.path marked -1 and the net charge of each
// real atom; followed by the terminating record.  A Cartesian geometry is
// written as internal coordinates with generated reference atoms.
std::string formatSummaryAtomRecords(const JobSetup& setup, const GeometryTable& geometry,
                                     const OptimizationVariables& variables, const std::vector<double>& netCharges);

}  // namespace quorb
