#pragma once
// What is fixed once the deck is read and the molecule is set up: the
// settings, the deck's texts, the parameters, the basis, what defines the
// geometry's constraints, and the settings of the gradient, the SCF and the
// optimiser.  The calculation drivers read it as const.

#include <optional>
#include <string>

#include "common/ci_records.h"
#include "common/geometry_table.h"
#include "common/gradient_settings.h"
#include "common/job_settings.h"
#include "common/keyword_line.h"
#include "common/molecule_basis.h"
#include "common/optimizer_settings.h"
#include "common/parameter_set.h"
#include "common/rigid_motion.h"
#include "common/scf_records.h"
#include "common/scf_settings.h"

namespace quorb {

struct JobSetup {
    // The deck.
    KeywordLine keywords;  // as typed (upper case), for the printed copies
    std::string keywordRecord;  // the keyword record as read, before upper-casing (file names keep their case)
    JobSettings settings;  // read from the keyword line once, when the deck is read
    std::string firstTitle = std::string(80, ' ');
    std::string secondTitle = std::string(80, ' ');
    std::string methodLabel = "   MNDO";
    std::string runDate;

    // Constraints on the geometry.
    SymmetryRelations symmetry;
    ReactionPath path;
    GridCoordinates grid;
    // Transition-state bar: buildCartesian keeps the geometry at distance
    // barLength from secondGeometry (lengths and radians summed as they are);
    // |barLength| <= 1.0e-4 means no constraint.
    double barLength = 0.0;
    GeometryTable secondGeometry;
    int realAtomCount = 0;

    // The frame of the deck, for the results file and the Molden file: the
    // positions of the real atoms as a Cartesian deck typed them (empty for
    // internal coordinates), and the rigid motion that carries the
    // calculation's coordinates into that frame (identity without them).
    std::vector<Cartesian> deckPositions;
    RigidMotion deckFrame;

    // Parameters and molecule.  The working tables start as the initial
    // (AM1) set, whose masses the geometry input reads; activation copies
    // from parameterSources, or from the built-in tables when it is empty
    // (a job with external parameters holds its modified copies there).
    ParameterSet parameters = initialWorkingParameters();
    std::optional<ParameterSources> parameterSources;
    MoleculeBasis basis;
    PeptideLinkages peptides;
    GaussianExpansionTable gaussians;  // "ANALYT": the Gaussian expansions of the molecule's elements
    GradientSettings gradient;  // settings of DERIV
    ScfSettings scf;                   // fixed by setUpScf
    CiSettings ci;                     // configuration interaction, fixed by setUpCi

    // Settings of the geometry optimiser and its line search, derived from
    // the keywords on the final variable list.
    FlepoSettings optimizer;
    LineSearchSettings lineSearch;
};

}  // namespace quorb
