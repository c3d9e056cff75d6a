#pragma once
// Every setting the program takes from the keyword line, read once when the
// deck is read.  Each field names the key it comes from; keys are matched
// as substrings of the line, some with a leading or trailing blank so that
// they match only whole words, and values are read with readNumber from
// the position where the key stands.

#include <optional>
#include <string>

#include "common/parameter_set.h"

namespace quorb {

// "OPEN(n1,n2)": n1 electrons in n2 levels.
struct OpenShellLevels {
    int electrons = 0;
    int levels = 0;
};

// What decides which points of a trajectory are printed.
enum class TrajectoryPriority { everyPoint, time, energy, geometry };
// "THERMO(lower,upper,step)": the numbers as typed, before the range rules.
struct ThermoTemperatureWords {
    double lower = 0.0;
    std::optional<double> upper;  // after the first comma
    std::optional<double> step;   // after the second comma
};

struct JobSettings {
    // Method and parameters.
    Hamiltonian method = Hamiltonian::mndo;  // "MINDO", "AM1", "PM3"; MNDO otherwise
    bool sulfur1978 = false;                 // " S1978"
    bool silicon1978 = false;                // "SI1978"
    bool mndoParametersInAm1 = false;        // "PARASOK"
    bool externalParameters = false;         // "EXTERNAL"
    // "EXTERNAL=": the file name, the word after the "=" as typed in the
    // deck (its case kept), empty when no word follows.
    std::optional<std::string> externalParameterFile;
    bool listParameterSource = false;        // "DEP": the active set as DATA lines

    // Electronic state.
    bool uhf = false;                           // "UHF"
    int charge = 0;                             // "CHARGE", a whole number
    bool triplet = false;                       // "TRIPLET"
    bool quartet = false;                       // "QUART"
    bool quintet = false;                       // "QUINT"
    bool sextet = false;                        // "SEXT"
    bool biradical = false;                     // "BIRAD"
    bool excited = false;                       // "EXCITED"
    std::optional<OpenShellLevels> openLevels;  // "OPEN(": values 0 and 7 columns after the key
    bool configurationInteraction = false;      // "C.I."
    std::optional<int> ciOrbitals;              // "C.I.=", truncated
    bool microstates = false;                   // "MICROS"
    // Configuration interaction: the state chosen and what is printed.
    std::optional<int> ciRoot;  // "ROOT", truncated
    std::optional<int> microstateCount;  // "MICROS", truncated
    bool singlet = false;       // "SINGL"
    bool doublet = false;       // "DOUBL"
    bool esr = false;           // "ESR"
    bool printMeci = false;     // "MECI"

    // What the job does.
    bool zeroScf = false;             // "0SCF": read, check and print the deck, then stop
    bool oneScf = false;              // "1SCF"
    bool restart = false;             // "RESTART"
    bool allGradients = false;        // "GRAD": with "1SCF", every coordinate becomes a variable
    bool cartesian = false;           // " XYZ"
    bool symmetry = false;            // "SYM"
    bool velocities = false;          // "VELO"
    bool force = false;               // "FORCE" (also "DFORCE")
    bool ircWithMode = false;         // "IRC="
    bool ircWord = false;             // " IRC"
    bool drcWord = false;             // " DRC"
    bool ircAnywhere = false;         // "IRC"
    bool drcAnywhere = false;         // "DRC"
    bool nllsq = false;               // "NLLSQ"
    bool sigma = false;               // "SIGMA"
    bool saddle = false;              // "SADDLE"
    bool polar = false;               // "POLAR"
    bool grid = false;                // "STEP1"
    bool analyticDerivatives = false;  // "ANALYT"

    // Criteria and limits.
    bool precise = false;                  // "PREC"
    bool preciseGradients = false;         // "PRECIS": tighter full-SCF refresh of gradient error terms
    bool preciseDerivatives = false;       // "PRECISE": central differences of the pair energies
    bool fullScfInSearches = false;        // "FULSCF"
    bool geometryOk = false;               // "GEO-OK"
    bool letWord = false;                  // " LET"
    std::optional<double> gnorm;           // "GNORM="
    std::optional<double> gnormWordValue;  // "GNORM": the number after the first "GNORM"
    // " T=": seconds, with an optional unit letter M, H or D after the
    // number; a value whose unit letter cannot be found is capped at one year.
    double timeLimitSeconds = 3600.0;
    double dumpIntervalSeconds = 3600.0;   // " DUMP=", read as " T=" is, without the cap
    std::optional<double> scfCriterion;    // "SCFCRT"
    std::optional<double> shift;           // "SHIFT="
    std::optional<int> iterationLimit;     // "ITRY=", truncated
    std::optional<int> fillOrbital;        // "FILL=", truncated
    bool pulay = false;                    // "PULAY"
    bool campKing = false;                 // "CAMP" or "KING"
    bool davidonFletcherPowell = false;    // "DFP"
    bool oldDensity = false;               // "OLDENS"
    bool writeDensity = false;             // "DENOUT"
    std::optional<double> depvarFactor;    // "DEPVAR": symmetry function 18's multiple of the bond length
    bool mmCorrection = false;             // "MMOK"
    bool noMmCorrection = false;           // "NOMM"
    bool echo = false;                     // "ECHO"

    // What is printed.
    bool debug = false;                // "DEBUG"
    bool large = false;                // "LARGE"
    bool printIterations = false;      // "ITER"
    bool printEveryIteration = false;  // " PL "
    bool printEigenvalues = false;     // "EIGS"
    bool printVectors = false;         // "VECT"
    bool printFock = false;            // "FOCK"
    bool printDensity = false;         // "DENS"
    bool printDensityMatrix = false;   // "DENSI"
    bool printOneElectron = false;     // "1ELEC"
    bool printOneElectronMatrix = false;  // "1ELE"
    bool printCoreHamiltonian = false;    // "HCORE"
    bool printMoleculeData = false;       // "MOLDAT"
    bool printStageTimes = false;         // "TIMES"
    bool printDerivativeTime = false;     // "TIME"
    bool printFlepo = false;              // "FLEPO"
    bool printLineSearch = false;         // "LINMIN" ("LOCMIN" and "SEARCH" are read as "LINMIN")
    bool printPulay = false;              // "DEBUGPULAY"
    bool printCampKing = false;           // "INTERP"
    bool printDeriv = false;              // "DERIV"
    bool printCartesianDerivatives = false;  // "DCART"
    bool printCompfg = false;                // "COMPFG"
    bool printSpin = false;                  // "SPIN"
    bool printHyperfine = false;             // "HYPERFINE"
    bool printSigmaPi = false;               // " PI"
    bool printBonds = false;                 // "BONDS"
    bool printGradients = false;             // "GRADI"
    bool writeGraphics = false;              // "GRAPH"
    bool printMulliken = false;              // "MULLIK"
    bool noInteratomicDistances = false;     // "NOINTER"
    bool noCartesianCoordinates = false;     // "NOXYZ"
    bool printLocalizedOrbitals = false;     // "LOCAL"
    bool printEnergyPartition = false;       // "ENPART"
    bool writeMoldenOrbitals = false;        // "MOLDEN": the orbitals go into the Molden file too

    // Gradient-norm optimisers ("NLLSQ", "SIGMA").
    std::optional<int> cycleLimit;  // "CYCLES": NLLSQ's cycle limit, to the nearest whole number
    bool printPowsq = false;        // "POWSQ"
    bool timeLimitGiven = false;    // " T=" present (the force calculation names the budget it was given)

    // Reaction paths, grids, transition states and dynamics.
    double gridStep1 = 0.0;           // "STEP1": the number from the seventh character after the key
    double gridStep2 = 0.0;           // "STEP2", read likewise
    double barFraction = 0.15;        // " BAR": the number after it ("BAR=")
    std::optional<double> drcHalfLifeFs;  // "DRC=": half-life of the kinetic energy, femtoseconds
    std::optional<double> excessKineticEnergy;  // "KINE": the number after it ("KINETIC="), kcal/mol
    std::optional<int> ircMode;           // "IRC=", truncated; negative reverses the mode
    bool dynamicsPrecise = false;         // " PREC"
    bool dynamicsGeometryOk = false;      // " GEO-OK"
    bool dynamicsSymmetry = false;        // " SYMME"
    bool dynamicsVelocities = false;      // "VELOC"
    // Trajectory printing: at most one priority, the first of " T-PRIO",
    // " H-PRIO", " X-PRIO"; the step from the number after the key when
    // " T-PRIORITY=", " H-PRIORITY=" or " X-PRIORITY=" stands in the line.
    TrajectoryPriority trajectoryPriority = TrajectoryPriority::everyPoint;
    double trajectoryPriorityStep = 0.0;  // fs, kcal/mol or A

    // Force constants, vibrations and thermochemistry.
    bool printHessian = false;                       // "DFORCE"
    bool printForceWorking = false;                  // "FMAT"
    bool isotope = false;                            // "ISOTOPE": the force matrix is written to the restart file
    bool letWholeWord = false;                       // " LET ": a large gradient does not stop the force calculation
    bool reactionCoordinateValue = false;            // "RC=" ("IRC=", "DRC="): the force report is cut short
    bool thermo = false;                             // "THERMO"
    std::optional<ThermoTemperatureWords> thermoTemperatures;  // "THERMO(", up to the next ")"
    double symmetryNumber = 1.0;                     // " ROT"
    bool transitionState = false;                    // " TRANS": the lowest vibration is left out of THERMO
    std::optional<double> thermoVibrationsSkipped;   // " TRANS=": so many lowest vibrations are left out
};

}  // namespace quorb
