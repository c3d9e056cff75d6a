#pragma once
// The shared records of one job.  Every routine receives the Job by
// reference; there is no other mutable state.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/geometry_table.h"
#include "common/gradient_state.h"
#include "common/input_deck.h"
#include "common/job_settings.h"
#include "common/keyword_line.h"
#include "common/molecule_basis.h"
#include "common/optimizer_state.h"
#include "common/parameter_set.h"
#include "common/run_clock.h"
#include "common/scf_records.h"
#include "common/scf_state.h"
#include "common/trace_sink.h"

namespace quorb {

// Where the unit files go.  The report (unit 6) is a stream; the others are
// opened by name when a routine writes or reads them.
struct UnitFiles {
    std::ostream* report = nullptr;        // unit 6
    std::filesystem::path summary = "FOR012";   // unit 12
    std::filesystem::path restart = "FOR009";   // unit 9
    std::filesystem::path density = "FOR010";   // unit 10
    std::filesystem::path graphics = "FOR013";  // unit 13
    // Stop-request file (unit 4); empty means: the SHUTDOWN environment
    // variable, or "SHUTDOWN" when it is unset or blank.
    std::filesystem::path stopRequest;
};

struct Job {
    Job() { files.report = &capturedReport; }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    std::ostream& report() { return *files.report; }

    // Files and clock.
    UnitFiles files;
    std::ostringstream capturedReport;  // the report when no file is attached (tests)
    InputDeck deck;                     // unit 5
    RunClock clock;
    bool summaryFirstCall = true;  // the first final report of the run rewinds the summary file (unit 12)

    // The report side, installed by the driver: the printer of matrices and
    // vectors (none: they are not printed), and the final report of an SCF
    // that failed, heat in kcal/mol, which ends the job.
    std::unique_ptr<TraceSink> trace;
    std::function<void(Job&, double heat)> failedScfReport;

    // Deck.
    KeywordLine keywords;  // as typed (upper case), for the printed copies
    JobSettings settings;  // read from the keyword line once, when the deck is read
    std::string firstTitle = std::string(80, ' ');
    std::string secondTitle = std::string(80, ' ');
    std::string methodLabel = "   MNDO";
    std::string runDate;

    // Shared scalars.
    int calculationSerial = 1;
    double heatOfFormation = 0.0;  // kcal/mol
    double GNORM = 0.0;
    double searchCosine = 0.0;
    int lastScf = 0;
    int exitReason = 0;
    int scfStatus = 0;
    int scfCount = 0;

    // Geometry.
    GeometryTable geometry;
    OptimizationVariables variables;
    std::vector<double> gradientVector;
    OptimizerState optimizer;  // FLEPO, LINMIN and the optimiser restart file
    std::vector<double> gradientErrors;  // full-SCF corrections of gradientVector, kcal/mol per unit
    SymmetryRelations symmetry;
    std::optional<double> depvarFactor;  // read on the first use of symmetry function 18
    ReactionPath path;
    GridCoordinates grid;
    TranslationVectors translations;
    bool conversionHasRun = false;
    bool keepReferenceAtoms = false;  // cartesianToInternal keep mode, armed by the first request
    // Transition-state bar: buildCartesian keeps the geometry at distance
    // barLength from secondGeometry (lengths and radians summed as they are);
    // |barLength| <= 1.0e-4 means no constraint.
    double barLength = 0.0;
    GeometryTable secondGeometry;
    int realAtomCount = 0;
    std::vector<Cartesian> coordinates;  // Cartesian positions of the real atoms, A

    // Parameters and molecule.  The working tables start as the initial
    // (AM1) set, whose masses the geometry input reads; activation copies
    // from parameterSources, or from the built-in tables when it is empty
    // (a job with external parameters holds its modified copies there).
    ParameterSet parameters = initialWorkingParameters();
    std::optional<ParameterSources> parameterSources;
    MoleculeBasis basis;
    InteratomicDistances distances;
    PeptideLinkages peptides;

    // Integrals and SCF results.
    TwoElectronStore twoElectron;
    CoreHamiltonian core;
    GaussianExpansionTable gaussians;
    DensityMatrices density;
    FockMatrices fock;
    MolecularOrbitals orbitals;
    ScfState scf;
    GradientState gradient;  // settings of DERIV and DCART
    double electronicEnergy = 0.0;  // E_el of the last energy evaluation, eV
};

// checkStopRequest on the job's clock, stop-request file and report.
inline bool checkStopRequest(Job& job) {
    return checkStopRequest(job.clock, stopRequestFile(job.files.stopRequest), job.report());
}

}  // namespace quorb
