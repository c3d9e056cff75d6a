#pragma once

namespace quorb {

// quorb            reads FOR005, writes FOR006 and the other unit files by their unit names;
// quorb job.dat    reads job.dat, writes job.out, job.summary, job.restart, job.density, job.graphics.
// Returns the process exit status.
int runFromCommandLine(int argc, char** argv);

}  // namespace quorb
