/*
 * Hands the arguments on unchanged; the driver's return value becomes the exit status.
 */
#include "driver/command_line.h"

int main(int argc, char** argv) { return quorb::runFromCommandLine(argc, argv); }
