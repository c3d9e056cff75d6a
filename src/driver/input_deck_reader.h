#pragma once
#include <string>

#include "common/job.h"

namespace quorb {

// Reads the whole deck from job.io.deck: keyword and title lines, geometry,
// symmetry data and reaction-path points; writes the header, the keyword
// explanations, the geometry and the Cartesian coordinates to the report;
// builds job.state.variables and reconciles the coordinate system with " XYZ".
// Input errors stop the job (JobStop, status 1) with their message.
void readInputDeck(Job& job);

// Gives an 80-column line its leading blank: a first word typed from
// column 1 is moved one column to the right, up to the first pair of
// blanks.  Returns true when a non-blank character fell off column 80.
bool shiftToLeadingBlank(std::string& line80);

// Local date and time as 24 characters, e.g. "Mon Dec 21 23:34:11 2026".
std::string localRunDate();

}  // namespace quorb
