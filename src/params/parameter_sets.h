#pragma once
// Activation of the parameter set of the requested Hamiltonian.

#include <iosfwd>

#include "common/job_setup.h"
#include "params/derived_parameters.h"

namespace quorb {

// Makes setup.parameters hold the Hamiltonian that setup.settings ask for
// ("PM3", "AM1", "MINDO", MNDO by default; " S1978" and "SI1978" select the
// 1978 sulfur and silicon values), copied from setup.parameterSources when a
// job has its own source tables, else from the built-in ones.  Also sets
// setup.parameters.referenceLines to the lines of the method the settings
// name.  Stops the job (on `report`) when hydrogen ends up without parameters.
void activateParameters(JobSetup& setup, std::ostream& report);

}  // namespace quorb
