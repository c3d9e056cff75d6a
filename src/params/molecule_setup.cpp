/*
 * Sets up one job's molecule: its basis, occupancy, first density guess, coordinates, distances
 * and peptide linkages, which later code reads from setup and state. setupMolecule drives the
 * steps, and each feeds the next: the activated parameter tables give the orbital counts, these
 * and the core charges give the occupancy, and the coordinates give the distances that the linkage
 * search reads. The lists in setup.basis share one numbering of the real atoms, without dummies
 * and translation vectors. Faults in the input end the job through functions that do not return,
 * so each step relies on the checks before it.
 */
#include "params/molecule_setup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/physical_constants.h"
#include "common/output_layout.h"
#include "common/stop_job.h"
#include "geometry/coordinates.h"
#include "params/parameter_sets.h"

namespace quorb {

namespace {

// Atoms closer than this are taken for an input error.  Two hydrogen atoms
// get a shorter limit: the hydrogen molecule's own bond is about 0.66-0.74 A
// in these methods and must pass.
constexpr double closestAllowedAngstrom = 0.8;
constexpr double closestAllowedHydrogensAngstrom = 0.6;
// Elements from this number up count as point charges in the distance check; two of them may lie
// at any distance from each other.
constexpr int firstPointCharge = 103;
constexpr int oxygen = 8, carbon = 6, nitrogen = 7, hydrogen = 1;

// The linkage thresholds are single-precision values.
constexpr double carbonylReach = static_cast<double>(1.3f);
// Widening matters at the edge: 1.6f becomes about 1.60000002, so a C-N distance of exactly 1.6 is
// still accepted, while 1.3f becomes about 1.29999995, so a C-O distance of exactly 1.3 is not.
constexpr double amideReach = static_cast<double>(1.6f);
constexpr double nitrogenHydrogenReach = static_cast<double>(1.3f);
constexpr double nitrogenNeighbourReach = static_cast<double>(1.7f);

// Callers put no return or else after a call, since control does not come back; what follows may
// take the tested condition as met.
[[noreturn]] void stop(std::ostream& report, std::string_view layout, std::initializer_list<FormatItem> items = {}) {
    stopWithError(report, formatRecords(layout, items));
}

// Shared by both occupancy functions, for open-shell requests that the electrons or orbitals
// cannot satisfy.
[[noreturn]] void stopImpossibleOpenShell(std::ostream& report) {
    stop(report, "(' IMPOSSIBLE NUMBER OF OPEN SHELL ELECTRONS')");
}

// Dummies and translation vectors hold a place in the geometry but get no basis entry, so a
// real-atom number can be lower than the atom's position in the geometry. Point charges do count
// as real: they have no orbitals but add their core charge.
bool isRealAtom(int element) { return element != dummyElement && element != translationVectorElement; }

// Sums over the real atoms that the heat of formation and the electron
// count are made of.
struct AtomSums {
    // In kcal, unlike the next field; setupMolecule converts the other one before it combines
    // them.
    double atomHeat = 0.0;
    double isolatedEnergy = 0.0;  // eV
    double coreCharge = 0.0;
    int heavyAtoms = 0;
};

// Lays out the orbitals of the real atoms of `geometry` in input order
// (s, p, then d) with their one-centre energies, and sums the atoms' heats,
// isolated-atom energies and core charges.  Stops as soon as the orbitals
// would overflow the capacity.
AtomSums layOutBasis(const ParameterSet& p, const GeometryTable& geometry, MoleculeBasis& b) {
    AtomSums sums;
    // Carbon followed by hydrogen gives carbon orbitals 0 to 3 and hydrogen orbital 4, after which
    // next is 5, the total.
    int next = 0;  // next orbital, 0-based
    for (const GeometryAtom& atom : geometry.atoms) {
        if (!isRealAtom(atom.element)) continue;
        const auto e = static_cast<std::size_t>(atom.element);
        const int orbitals = p.orbitalCount[e];
        b.atomElement.push_back(atom.element);
        sums.atomHeat += p.atomHeat[e];
        sums.isolatedEnergy += p.EISOL[e];
        sums.coreCharge += p.coreCharge[e];
        b.firstOrbital.push_back(next);
        // For an atom without orbitals this is one less than its first orbital, so a loop from
        // first to last runs zero times.
        b.lastOrbital.push_back(next + orbitals - 1);
        // The end of the s and p block, where startingDensity stops. A nine-orbital atom starting
        // at orbital 10 has last orbital 18 but last s or p orbital 13.
        b.lastSpOrbital.push_back(orbitals == 9 ? next + 3 : next + orbitals - 1);
        for (int k = 0; k < orbitals; ++k) {
            // Orbital 0 of an atom is s, 1 to 3 are p and the rest d, so an atom with two orbitals
            // gets one USS and one UPP.
            b.orbitalEnergies.push_back(k == 0 ? p.USS[e] : k < 4 ? p.UPP[e] : p.UDD[e]);
        }
        next += orbitals;
        if (orbitals > 1) ++sums.heavyAtoms;
        if (orbitals == 9) b.dOrbitalTotal += 5;
    }
    b.realAtomCount = static_cast<int>(b.atomElement.size());
    b.orbitalTotal = next;
    return sums;
}

// Alpha and beta counts of an unrestricted calculation: each spin keyword
// moves electrons from beta to alpha; the parity of the electron count
// must suit the state asked for.
void unrestrictedOccupancy(const JobSettings& k, std::ostream& out, MoleculeBasis& b) {
    const int n = b.electronCount;
    const bool even = n % 2 == 0;
    b.openOccupancy = 1.0;
    // Integer division leaves the odd electron to alpha: 9 electrons start as 4 beta and 5 alpha.
    // The keyword blocks below only lower beta; alpha is whatever remains of n.
    int beta = n / 2;
    if (k.triplet) {
        if (!even) stop(out, "(/,/,10X,'TRIPLET SPECIFIED WITH ODD NUMBER',' OF ELECTRONS, CORRECT FAULT ')");
        writeRecords(out, "(/,/,' TRIPLET STATE CALCULATION')");
        // One electron changing spin makes two unpaired: 10 electrons go from 5 and 5 to 6 alpha
        // and 4 beta.
        beta -= 1;
    }
    if (k.quartet) {
        if (even) stop(out, "(/,/,10X,'QUARTET SPECIFIED WITH EVEN NUMBER',' OF ELECTRONS, CORRECT FAULT ')");
        writeRecords(out, "(/,/,' QUARTET STATE CALCULATION')");
        // The odd electron is already unpaired, so one move is enough for three: 9 electrons
        // become 6 alpha and 3 beta.
        beta -= 1;
    }
    if (k.quintet) {
        if (!even) stop(out, "(/,/,10X,'QUINTET SPECIFIED WITH ODD NUMBER',' OF ELECTRONS, CORRECT FAULT ')");
        writeRecords(out, "(/,/,' QUINTET STATE CALCULATION')");
        // Two moves give four unpaired electrons: 10 become 7 alpha and 3 beta.
        beta -= 2;
    }
    if (k.sextet) {
        if (even) stop(out, "(/,/,10X,'SEXTET SPECIFIED WITH EVEN NUMBER',' OF ELECTRONS, CORRECT FAULT ')");
        writeRecords(out, "(/,/,' SEXTET STATE CALCULATION')");
        // With the odd electron, two moves give five unpaired: 9 become 7 alpha and 2 beta.
        beta -= 2;
    }
    // More unpaired electrons than there are electrons or orbitals.
    if (beta < 0 || n - beta > b.orbitalTotal) stopImpossibleOpenShell(out);
    b.betaElectrons = beta;
    b.alphaElectrons = n - beta;
    // Level counts belong to the restricted case; here the alpha and beta counts carry the whole
    // occupancy.
    b.closedLevels = 0;
    b.lastOpenLevel = 0;
    writeRecords(out,
                 "(/,/,10X,'UHF CALCULATION, NO. OF ALPHA ELECTRONS =',I3,/,27X,'NO. OF BETA  ELECTRONS =',I3)",
                 {b.alphaElectrons, b.betaElectrons});
}

// Doubly occupied and partly occupied levels of a restricted calculation:
// the spin keywords (or "OPEN(n1,n2)") fix the open electrons and levels,
// which share their electrons equally.
void restrictedOccupancy(const JobSettings& k, std::ostream& out, MoleculeBasis& b) {
    const int n = b.electronCount;
    int openElectrons = 0;
    int openLevels = 0;
    const bool birad = k.biradical;
    const bool excited = k.excited;
    const bool triplet = k.triplet;
    // All three keywords lead to two electrons in two levels and differ only in the records
    // written. Two open electrons leave pairs only if the total is even.
    if (birad || excited || triplet) {
        if (n % 2 != 0) stop(out, "(/,/,10X,'SYSTEM SPECIFIED WITH ODD NUMBER',' OF ELECTRONS, CORRECT FAULT ')");
        if (birad || excited) writeRecords(out, "(/,/,' SYSTEM IS A BIRADICAL')");
        if (triplet) writeRecords(out, "(/,/,' TRIPLET STATE CALCULATION')");
        if (excited) writeRecords(out, "(/,/,' EXCITED STATE CALCULATION')");
        openElectrons = openLevels = 2;
    } else if (n % 2 != 0) {
        openElectrons = openLevels = 1;
    }
    // From here on a later setting replaces an earlier one instead of adding to it, so an explicit
    // OPEN, read last, overrides every spin keyword.
    if (k.quartet) {
        writeRecords(out, "(/,/,' QUARTET STATE CALCULATION')");
        openElectrons = openLevels = 3;
    }
    if (k.quintet) {
        writeRecords(out, "(/,/,' QUINTET STATE CALCULATION')");
        openElectrons = openLevels = 4;
    }
    if (k.sextet) {
        writeRecords(out, "(/,/,' SEXTET STATE CALCULATION')");
        openElectrons = openLevels = 5;
    }
    if (k.openLevels) {
        openElectrons = k.openLevels->electrons;
        openLevels = k.openLevels->levels;
    }

    b.closedLevels = n / 2;
    b.lastOpenLevel = n - 2 * b.closedLevels;
    b.openOccupancy = 0.0;
    if (openElectrons != 0) {
        // The electrons outside the open levels must form pairs. A quartet of 9 electrons leaves 6
        // and passes; one of 10 leaves 7 and stops.
        if ((n - openElectrons) % 2 != 0) stopImpossibleOpenShell(out);
        // Both halves round down, which is exact because the parities agree: 9 electrons with 3
        // open give 4 - 1 = 3 closed levels.
        b.closedLevels = n / 2 - openElectrons / 2;
        // The open electrons must fit their levels, and the levels the basis.
        if (openLevels < 1 || openElectrons < 0 || openElectrons > 2 * openLevels || b.closedLevels < 0 ||
            b.closedLevels + openLevels > b.orbitalTotal) {
            stopImpossibleOpenShell(out);
        }
        // Two electrons in three levels give each an occupancy of 0.667. The check above has
        // excluded a zero divisor.
        b.openOccupancy = static_cast<double>(openElectrons) / openLevels;
        writeRecords(out, "(' THERE ARE',I3,' DOUBLY FILLED LEVELS')", {b.closedLevels});
    } else {
        // Without open electrons no level is open, even if OPEN named some, so lastOpenLevel will
        // equal closedLevels.
        openLevels = 0;
    }
    writeRecords(out, "(/,/,10X,'RHF CALCULATION, NO. OF ','DOUBLY OCCUPIED LEVELS =',I3)", {b.closedLevels});
    if (openLevels > 0) {
        // An occupancy within the tolerance of one is reported as singly occupied; other values
        // are printed as fractions.
        if (std::abs(b.openOccupancy - 1.0) < 1.0e-4) {
            writeRecords(out, "(/,27X,'NO. OF SINGLY OCCUPIED LEVELS =',I3)", {openLevels});
        } else {
            writeRecords(out, "(/,27X,'NO. OF LEVELS WITH OCCUPANCY',F6.3,'  =',I3)", {b.openOccupancy, openLevels});
        }
    }
    // The open levels follow directly on the closed ones: 3 closed and 3 open levels end at level
    // 6.
    b.lastOpenLevel = b.closedLevels + openLevels;
    // Zero, since a restricted calculation is described by its levels and openOccupancy.
    b.alphaElectrons = 0;
    b.betaElectrons = 0;
}

// The diagonal of the first density guess: each atom's core charge spread
// evenly over its s and p orbitals, less an even share of the molecule's
// charge.
void startingDensity(const ParameterSet& parameters, MoleculeBasis& b) {
    // The zeros stay in place for d orbitals, because the loop below ends at the last s or p
    // orbital.
    b.initialDiagonalDensity.assign(static_cast<std::size_t>(b.orbitalTotal), 0.0);
    // The tiny addend keeps the division finite when the system has no orbitals at all, as with
    // point charges alone.
    const double chargeShare = b.charge / (b.orbitalTotal + 1.0e-10);
    for (int a = 0; a < b.realAtomCount; ++a) {
        const auto atom = static_cast<std::size_t>(a);
        const double core = parameters.coreCharge[static_cast<std::size_t>(b.atomElement[atom])];
        // A core charge of 4 over four orbitals, in a molecule of charge 1 with eight orbitals,
        // gives 1 - 0.125 = 0.875 for each. For an atom without orbitals the quotient is
        // meaningless, but the empty loop never stores it.
        const double share = core / (b.orbitalCountOf(a) + 1.0e-10) - chargeShare;
        for (int i = b.firstOrbital[atom]; i <= b.lastSpOrbital[atom]; ++i)
            b.initialDiagonalDensity[static_cast<std::size_t>(i)] = share;
    }
}

// Passed around in an optional, so that no pair being too close is the empty optional and not a
// special distance.
struct ClosestPair {
    int first = 0, second = 0;  // 1-based real-atom numbers
    double distance = 100.0;    // angstrom
};

// Distances over the real atoms at `x` into `distances`, and the closest
// pair nearer than its limit, pairs of two point charges aside.
std::optional<ClosestPair> buildDistances(const MoleculeBasis& b, const std::vector<Cartesian>& x,
                                          InteratomicDistances& distances) {
    const auto n = static_cast<std::size_t>(b.realAtomCount);
    distances.resize(n);
    std::optional<ClosestPair> closest;
    for (std::size_t i = 0; i < n; ++i) {
        // Each pair is visited once and stored with the larger index first. findPeptideLinkages
        // asks for pairs in either order and so depends on the table treating (i, j) and (j, i)
        // alike.
        for (std::size_t j = 0; j < i; ++j) {
            const double dx = x[i][0] - x[j][0];
            const double dy = x[i][1] - x[j][1];
            const double dz = x[i][2] - x[j][2];
            const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
            distances(i, j) = r;
            const int ei = b.atomElement[i];
            const int ej = b.atomElement[j];
            // Comes after the distance is stored: the table is complete even for point charges,
            // and only the closeness test is skipped.
            if (ei >= firstPointCharge && ej >= firstPointCharge) continue;
            const double limit = ei == hydrogen && ej == hydrogen ? closestAllowedHydrogensAngstrom : closestAllowedAngstrom;
            // Each pair is held against its own limit before it competes for closest, so two
            // hydrogens at 0.65 A do not hide an O-H pair at 0.7 A. Of equal distances the first
            // found stays.
            if (r < limit && (!closest || r < closest->distance)) {
                closest = ClosestPair{static_cast<int>(j) + 1, static_cast<int>(i) + 1, r};
            }
        }
    }
    return closest;
}

// Peptide linkages, the O=C-N(-H)-X groups, two entries (O, C, N, X) and
// (O, C, N, H) each, into setup.peptides for the twist correction: kept
// with "MMOK", listed and dropped with "NOMM"; without either the job stops.
void findPeptideLinkages(JobSetup& setup, const InteratomicDistances& r, std::ostream& out) {
    const MoleculeBasis& b = setup.basis;
    const int n = b.realAtomCount;
    auto element = [&b](int atom) { return b.atomElement[static_cast<std::size_t>(atom)]; };
    auto distance = [&r](int i, int j) { return r(static_cast<std::size_t>(i), static_cast<std::size_t>(j)); };
    std::vector<std::array<int, 4>>& entries = setup.peptides.entries;
    // Emptied first, so a repeated setup does not add to the linkages of the last one.
    entries.clear();
    for (int o = 0; o < n; ++o) {
        // Each level tests its element and distance before the next loop opens, so the deep loops
        // run only for atoms already bonded in the pattern.
        if (element(o) != oxygen) continue;
        for (int c = 0; c < n; ++c) {
            if (element(c) != carbon || distance(o, c) > carbonylReach) continue;
            for (int nn = 0; nn < n; ++nn) {
                if (element(nn) != nitrogen || distance(c, nn) > amideReach) continue;
                for (int h = 0; h < n; ++h) {
                    if (element(h) != hydrogen || distance(nn, h) > nitrogenHydrogenReach) continue;
                    for (int x = 0; x < n; ++x) {
                        // X is the first other neighbour of N in input order, not the nearest, and
                        // may be of any element, including a second hydrogen.
                        if (x == c || x == nn || x == h || distance(x, nn) > nitrogenNeighbourReach) continue;
                        entries.push_back({o + 1, c + 1, nn + 1, x + 1});
                        entries.push_back({o + 1, c + 1, nn + 1, h + 1});
                        // Leaves only the search for X, so every hydrogen on the nitrogen yields
                        // one linkage. An NH2 group yields two, with four entries.
                        break;
                    }
                }
            }
        }
    }
    // A system without such groups needs neither keyword and gets no record.
    if (entries.empty()) return;

    // Tested first, so MMOK wins if both keywords are given.
    if (setup.settings.mmCorrection) {
        writeRecords(out, "(A)", {" MOLECULAR MECHANICS CORRECTION APPLIED TO PEPTIDE LINKAGE"});
    } else if (setup.settings.noMmCorrection) {
        // Halved because each linkage has two entries.
        writeRecords(out, "(A,I2,2A)",
                     {" THERE ARE ", static_cast<int>(entries.size() / 2), " PEPTIDE LINKAGES",
                      " IDENTIFIED IN THIS SYSTEM"});
        writeRecords(out, "(A)", {" IF YOU WANT MM CORRECTION TO THE CONH BARRIER, ADD THE KEY-WORD \"MMOK\""});
        // The empty list is what tells later steps that nothing is to be corrected, so it must be
        // counted before this.
        entries.clear();
    } else {
        // The two records are joined because the stop takes its whole message as one text.
        stopWithError(out,
                      formatRecords("(A)", {" THIS SYSTEM CONTAINS -HNCO- GROUPS."}) +
                          formatRecords("(A)", {" YOU MUST SPECIFY \"NOMM\" OR \"MMOK\" REGARDING MOLECULAR "
                                                "MECHANICS CORRECTION"}));
    }
}

// The total atom count comes from the geometry and includes dummies and translation vectors, so it
// can exceed the count of real atoms.
void writeSetupDetails(const MoleculeBasis& b, const GeometryTable& geometry, std::ostream& out) {
    writeRecords(out,
                 "('   NUMBER OF REAL ATOMS:',I4,/,'   NUMBER OF ORBITALS:  ',I4,/,'   NUMBER OF D ORBITALS:',I4,/,"
                 "'   TOTAL NO. OF ATOMS:  ',I4)",
                 {b.realAtomCount, b.orbitalTotal, b.dOrbitalTotal, geometry.atomCount()});
    FormatItems energies;
    appendItems(energies, b.orbitalEnergies);
    writeRecords(out, "('   ONE-ELECTRON DIAGONAL TERMS',/,10(/,10F8.3))", energies);
    FormatItems density;
    appendItems(density, b.initialDiagonalDensity);
    writeRecords(out, "('   INITIAL P FOR ALL ATOMIC ORBITALS',/,10(/,10F8.3))", density);
}

}  // namespace

void setupMolecule(JobSetup& setup, CalculationState& state, JobIo& io) {
    const JobSettings& k = setup.settings;
    const bool uhf = k.uhf;
    const int charge = k.charge;
    std::ostream& report = io.report();

    // Has to come first: layOutBasis reads orbital counts, energies and core charges from the
    // tables this fills.
    activateParameters(setup, report);

    // layOutBasis appends to the lists and adds to the d orbital total, so they must start empty
    // when a job is set up again.
    setup.basis = MoleculeBasis{};
    MoleculeBasis& b = setup.basis;
    b.uhf = uhf;
    b.charge = charge;
    const AtomSums sums = layOutBasis(setup.parameters, state.geometry, b);
    setup.realAtomCount = b.realAtomCount;

    // Needs the element list that layOutBasis has just made, and stops before energies without
    // parameters behind them are used.
    checkParameterAvailability(setup, report);

    // In kcal. Added to the molecule's total energy, it gives the heat of formation: the atoms'
    // heats less their isolated energies, converted from eV.
    b.atomisationHeat = sums.atomHeat - kcalPerEv * sums.isolatedEnergy;

    if (k.configurationInteraction && uhf) stop(report, "(/,/,10X,'C.I. NOT ALLOWED WITH UHF ')");

    // The charge must leave between none and as many electrons as the
    // orbitals hold.
    const double electrons = sums.coreCharge - charge;
    // Water has core charges 6, 1 and 1 and six orbitals, so charges from 8 down to -4 pass,
    // leaving 0 to 12 electrons.
    if (electrons < 0.0 || electrons > 2.0 * b.orbitalTotal) {
        stop(report,
             "(/,/,10X,'A CHARGE OF',I4,' LEAVES',I4,' ELECTRONS; THE',I4,' ORBITALS HOLD 0 TO',I4)",
             {charge, static_cast<int>(std::lround(electrons)), b.orbitalTotal, 2 * b.orbitalTotal});
    }
    // Adding a half and truncating rounds correctly only for values that are not negative, which
    // the check above ensures.
    b.electronCount = static_cast<int>(electrons + 0.5);
    if (uhf) {
        unrestrictedOccupancy(k, report, b);
    } else {
        restrictedOccupancy(k, report, b);
    }

    startingDensity(setup.parameters, b);

    // Row i of the coordinates must belong to real atom i of the basis, because buildDistances
    // pairs the two by index.
    state.coordinates = buildCartesian(setup, state, report, state.geometry);
    // The result is only kept here; the stop waits until the distances are reported. A missing
    // NOMM or MMOK therefore ends the job before a close pair does.
    const std::optional<ClosestPair> tooClose = buildDistances(b, state.coordinates, state.distances);

    b.hamiltonian = Hamiltonian::mndo;
    b.hamiltonian = k.method;

    findPeptideLinkages(setup, state.distances, report);

    if (!k.noInteratomicDistances) {
        writeRecords(report, "(/,/,10X,'  INTERATOMIC DISTANCES')");
        // The matrix goes only to a trace, which may be absent; the heading is written in both
        // cases.
        if (io.trace) io.trace->packedMatrix(state.distances, b.realAtomCount);
    }

    // The distance limits only guard against input errors, so GEO-OK lets the job go on with the
    // distances as they are.
    if (tooClose && !k.geometryOk) {
        stop(report,
             "(/,/,'   ATOMS',I3,' AND',I3,' ARE SEPARATED BY',F8.4,' ANGSTROMS.',/,'   TO CONTINUE CALCULATION "
             "SPECIFY \"GEO-OK\"')",
             {tooClose->first, tooClose->second, tooClose->distance});
    }

    if (k.printMoleculeData) writeSetupDetails(b, state.geometry, report);
}

void checkParameterAvailability(const JobSetup& setup, std::ostream& out) {
    const Hamiltonian method = setup.settings.method;
    const bool parasok = setup.settings.mndoParametersInAm1;
    // Flags by element number list each element once and in ascending order, however many atoms it
    // has.
    std::array<bool, elementSlots> present{};
    for (int element : setup.basis.atomElement) present[static_cast<std::size_t>(element)] = true;

    bool missing = false;
    bool borrowsMndo = false;
    // Point charges lie above this range; they have no reference line and are not checked.
    for (int z = 1; z <= 102; ++z) {
        const auto e = static_cast<std::size_t>(z);
        if (!present[e]) continue;
        const std::string& line = setup.parameters.referenceLines[e];
        if (referenceLineAvailable(line)) {
            writeRecords(out, "(A)", {line});
        } else {
            writeRecords(out, "(A,I3)", {" DATA ARE NOT AVAILABLE FOR ELEMENT NO.", z});
            // The loop goes on, so the report names every element without data before the job
            // stops.
            missing = true;
        }
        // am1Set labels the elements it takes from MNDO with that name in their reference line,
        // and this test finds them by that text. A change to the wording of the label would
        // disable it.
        if (method == Hamiltonian::am1 && z < 99 && line.find("MNDO") != std::string::npos) borrowsMndo = true;
    }

    constexpr std::string_view adviceLayout = "(/,/,/,/,/,10X,A,4(/,10X,A))";
    // Tested before missing, so if both faults occur the message about mixed methods is the one
    // given.
    if (borrowsMndo && !parasok) {
        stopWithError(out, formatRecords(adviceLayout, {"SOME ELEMENTS HAVE BEEN SPECIFIED FOR WHICH ONLY MNDO",
                                                        "PARAMETERS ARE AVAILABLE.  SUCH MIXTURES OF METHODS ARE",
                                                        "VERY RISKY AND HAVE NOT BEEN FULLY TESTED.  IF YOU FEEL",
                                                        "THE RISK IS WORTH WHILE - CHECK THE MANUAL FIRST - THEN",
                                                        "SPECIFY \"PARASOK\" IN THE KEYWORDS"}));
    }
    if (missing) {
        stopWithError(out, formatRecords(adviceLayout, {"SOME ELEMENTS HAVE BEEN SPECIFIED FOR WHICH",
                                                        "NO PARAMETERS ARE AVAILABLE.  CALCULATION STOPPED."}));
    }
}

}  // namespace quorb
