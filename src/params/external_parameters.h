#pragma once
// Parameter values read from a file ("EXTERNAL=") in place of, or on top
// of, the built-in sets, and the listing of the active set as DATA lines
// ("DEP").

#include <filesystem>
#include <iosfwd>
#include <vector>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"

namespace quorb {

// One value of the file: the number (1-25) of its name in the table of
// external parameter names, the Gaussian term (1-10, the FN names only,
// else 0), the element and the value.
struct ExternalParameterEntry {
    int nameNumber = 0;
    int term = 0;
    int element = 0;
    double value = 0.0;
};

// Reads the file at `file`, opened as named, one value per record (name,
// element symbol, value; "FN1", "FN2", "FN3" carry their term number
// directly or as the next word) until a blank record, a record holding
// "END" or the end of the file.  A later value for the same name, term and
// element replaces the earlier one.  A file that cannot be opened or read,
// a record longer than 40 columns, an unknown name or element, a term out
// of range and a value that is not one finite number stop the job.
std::vector<ExternalParameterEntry> readExternalParameterFile(const std::filesystem::path& file, std::ostream& report);

// Puts one value into the working (AM1) tables of `sources.initial` and,
// for the names that have one, the MNDO table.  An "ORB" value other than
// 1, 4 or 9 stops the job.
void storeExternalParameter(ParameterSources& sources, const ExternalParameterEntry& entry, std::ostream& report);

// The job's molecule setup with external parameters: reads and lists the
// file named by the settings, stores the values, sets up the molecule,
// derives the dependent parameters again, lists the set with "DEP" and
// recomputes the atomisation heat with the new isolated-atom energies.
void readExternalParameters(JobSetup& setup, CalculationState& state, JobIo& io);

// The "DEP" listing: every element of `working` with an s exponent, as
// DATA lines.
void writeParameterSource(const ParameterSet& working, std::ostream& out);

}  // namespace quorb
