// MOLDAT: basis layout, electron counts and occupancy, starting density,
// distances, peptide linkages, availability and the stops.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common/job.h"
#include "common/job_stop.h"
#include "params/molecule_setup.h"
#include "support/deck_job.h"
#include "report/matrix_printing.h"

namespace quorb {
namespace {

// An atom given by element number and Cartesian coordinates in Angstroms. Besides the chemical
// elements, the tests use 99 for a dummy atom and 103 to 105 for point charges.
struct PlacedAtom {
    int element;
    double x, y, z;
};

using Molecule = std::vector<PlacedAtom>;

// The order of atoms fixes the order of orbitals. Oxygen comes first and takes orbitals 0 to 3,
// the hydrogens take 4 and 5; with 6 + 1 + 1 = 8 electrons the molecule is a closed shell.
const Molecule water = {{8, 0, 0, 0}, {1, 0.957, 0, 0}, {1, -0.24, 0.927, 0}};
const Molecule methane = {
    {6, 0, 0, 0}, {1, 0.629, 0.629, 0.629}, {1, -0.629, -0.629, 0.629}, {1, -0.629, 0.629, -0.629}, {1, 0.629, -0.629, -0.629}};
// Methyl and formyl have odd electron counts, 4 + 3 = 7 and 4 + 6 + 1 = 11, as the doublet,
// quartet and sextet cases need.
const Molecule methyl = {{6, 0, 0, 0}, {1, 1.08, 0, 0}, {1, -0.54, 0.935, 0}, {1, -0.54, -0.935, 0}};
const Molecule formyl = {{6, 0, 0, 0}, {8, 1.18, 0, 0}, {1, -0.55, 0.95, 0}};
const Molecule hydrogenMolecule = {{1, 0, 0, 0}, {1, 0.74, 0, 0}};
const Molecule hydrogenAtom = {{1, 0, 0, 0}};

// CH3-C(=O)-NH-CH3, planar amide skeleton.
const Molecule methylacetamide = {
    {6, -1.3, -0.75, 0},  {6, 0, 0, 0},          {8, 0, 1.22, 0},       {7, 1.2, -0.7, 0},
    {1, 1.2, -1.7, 0},    {6, 2.45, 0.02, 0},    {1, -1.3, -1.3, 0.9},  {1, -1.3, -1.3, -0.9},
    {1, -2.3, -0.4, 0},   {1, 2.45, 0.6, 0.9},   {1, 2.45, 0.6, -0.9},  {1, 3.5, -0.3, 0},
};

// An empty stopped means that the set-up returned normally. Comparing it with an ExitStatus fails
// for an empty value, so the stop tests need no separate check.
struct SetupRun {
    std::optional<ExitStatus> stopped;
    std::string report;
};

// Fills the job by hand instead of reading a deck, so setupMolecule is tested on exactly these
// atoms and keywords. The keywords go in first, because the trace sink is made from job.setup.
void prepare(Job& job, const Molecule& molecule, const std::string& keywords) {
    testing::setKeywords(job, keywords);
    job.io.trace = reportTraceSink(job.setup, job.io);
    job.state.geometry = GeometryTable{};
    // Marks the three numbers of each atom as x, y and z, not as a bond length and angles.
    job.state.geometry.cartesian = true;
    for (const PlacedAtom& a : molecule) {
        GeometryAtom atom;
        atom.element = a.element;
        atom.coordinates = {a.x, a.y, a.z};
        job.state.geometry.atoms.push_back(atom);
    }
}

// The caller owns the Job and can inspect setup and state afterwards. The report is taken after
// the try block, so a stopped run still hands over the text written before the stop; an exception
// other than JobStop passes through and fails the test.
SetupRun runSetup(Job& job, const Molecule& molecule, const std::string& keywords) {
    prepare(job, molecule, keywords);
    SetupRun run;
    try {
        setupMolecule(job.setup, job.state, job.io);
    } catch (const JobStop& stop) {
        run.stopped = stop.exitStatus;
    }
    run.report = job.io.capturedReport.str();
    return run;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(MoleculeSetup, WaterBasisAndClosedShell) {
    for (const char* method : {"", "AM1", "PM3", "MINDO/3"}) {
        Job job;
        const SetupRun run = runSetup(job, water, method);
        SCOPED_TRACE(method);
        ASSERT_FALSE(run.stopped) << run.report;
        const MoleculeBasis& b = job.setup.basis;
        const ParameterSet& p = job.setup.parameters;
        EXPECT_EQ(b.realAtomCount, 3);
        EXPECT_EQ(b.orbitalTotal, 6);
        // First and last orbitals count from zero and are both inclusive, so a hydrogen has the
        // same number in both lists. Without d orbitals, the last s or p orbital is also the last
        // one of the atom.
        EXPECT_EQ(b.firstOrbital, (std::vector<int>{0, 4, 5}));
        EXPECT_EQ(b.lastOrbital, (std::vector<int>{3, 4, 5}));
        EXPECT_EQ(b.lastSpOrbital, b.lastOrbital);
        EXPECT_EQ(b.electronCount, 8);
        // Eight electrons fill 8 / 2 = 4 levels. The last open level equals the closed count,
        // which means that there are no open levels.
        EXPECT_EQ(b.closedLevels, 4);
        EXPECT_EQ(b.lastOpenLevel, 4);
        EXPECT_EQ(b.alphaElectrons, 0);
        // One entry per orbital in basis order: USS for an s orbital, then UPP three times for the
        // p orbitals of oxygen.
        EXPECT_EQ(b.orbitalEnergies, (std::vector<double>{p.USS[8], p.UPP[8], p.UPP[8], p.UPP[8], p.USS[1], p.USS[1]}));
        // Neutral atoms: the core charge spread evenly over the s and p orbitals.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(b.initialDiagonalDensity[static_cast<std::size_t>(i)], 1.5, 1e-9);
        // Oxygen's core charge of 6 over four orbitals gives the 1.5 checked above; hydrogen has
        // one electron for its single orbital.
        EXPECT_NEAR(b.initialDiagonalDensity[4], 1.0, 1e-9);
        // Heats of the atoms are in kcal/mol and EISOL in eV; 23.061 converts eV to kcal/mol
        // before the two are combined.
        EXPECT_NEAR(b.atomisationHeat, 2 * p.atomHeat[1] + p.atomHeat[8] - 23.061 * (2 * p.EISOL[1] + p.EISOL[8]), 1e-9);
        EXPECT_TRUE(contains(run.report, "          RHF CALCULATION, NO. OF DOUBLY OCCUPIED LEVELS =  4"));
        EXPECT_FALSE(contains(run.report, "DOUBLY FILLED"));
    }
}

// The expected value is built from literal numbers, so a wrong table entry shows up here; the test
// above takes both sides from the same tables and would not notice. The sum is 163.763 + 23.061 *
// 341.681058, about 8043.270.
TEST(MoleculeSetup, MndoWaterAtomisationHeatFromPublishedEnergies) {
    Job job;
    ASSERT_FALSE(runSetup(job, water, "").stopped);
    // Heats of atomisation 52.102 (H) and 59.559 (O) kcal/mol; EISOL -11.906276 and -317.868506 eV.
    EXPECT_NEAR(job.setup.basis.atomisationHeat, 2 * 52.102 + 59.559 + 23.061 * (2 * 11.906276 + 317.868506), 1e-5);
}

// Expected occupancy of one molecule and keyword set. For RHF the open levels run from closed + 1
// to lastOpen, each holding occupancy electrons, and alpha and beta stay 0. For UHF closed and
// lastOpen are 0 and the two spin counts add up to electrons. The molecule pointers refer to
// constants at namespace scope, which outlive the table.
struct OccupancyCase {
    const char* name;
    const Molecule* molecule;
    const char* keywords;
    int electrons, closed, lastOpen;
    double occupancy;
    int alpha, beta;
    std::vector<std::string> records;
};

TEST(MoleculeSetup, OccupancyFromSpinKeywords) {
    // In RHF, the open electrons are set aside and the rest fill pairs: OPEN(2,3) on water leaves
    // 8 - 2 = 6 electrons in 3 closed levels, and levels 4 to 6 share two electrons, 2/3 each. In
    // UHF, the alpha count is half the sum of electrons and unpaired spins: a triplet of 8 gives
    // (8 + 2) / 2 = 5 and 3, a sextet of 11 gives (11 + 5) / 2 = 8 and 3. The last three cases are
    // the limits, an empty basis and completely filled ones, which must be accepted.
    const std::vector<OccupancyCase> cases = {
        {"radical", &methyl, "", 7, 3, 4, 1.0, 0, 0,
         {" THERE ARE  3 DOUBLY FILLED LEVELS", "                           NO. OF SINGLY OCCUPIED LEVELS =  1"}},
        {"cation", &methane, "CHARGE=1", 7, 3, 4, 1.0, 0, 0, {"NO. OF SINGLY OCCUPIED LEVELS =  1"}},
        {"RHF triplet", &water, "TRIPLET", 8, 3, 5, 1.0, 0, 0,
         {" TRIPLET STATE CALCULATION", "NO. OF SINGLY OCCUPIED LEVELS =  2"}},
        {"biradical", &water, "BIRAD", 8, 3, 5, 1.0, 0, 0, {" SYSTEM IS A BIRADICAL"}},
        {"excited", &water, "EXCITED", 8, 3, 5, 1.0, 0, 0,
         {" SYSTEM IS A BIRADICAL", " EXCITED STATE CALCULATION"}},
        {"open shell", &water, "OPEN(2,3)", 8, 3, 6, 2.0 / 3.0, 0, 0,
         {" THERE ARE  3 DOUBLY FILLED LEVELS", "                           NO. OF LEVELS WITH OCCUPANCY 0.667  =  3"}},
        {"UHF triplet", &methane, "UHF TRIPLET", 8, 0, 0, 1.0, 5, 3,
         {" TRIPLET STATE CALCULATION", "          UHF CALCULATION, NO. OF ALPHA ELECTRONS =  5",
          "                           NO. OF BETA  ELECTRONS =  3"}},
        {"UHF sextet", &formyl, "UHF SEXTET", 11, 0, 0, 1.0, 8, 3, {" SEXTET STATE CALCULATION"}},
        {"UHF doublet", &methyl, "UHF", 7, 0, 0, 1.0, 4, 3, {"NO. OF ALPHA ELECTRONS =  4"}},
        {"UHF quartet", &methyl, "UHF QUARTET", 7, 0, 0, 1.0, 5, 2, {" QUARTET STATE CALCULATION"}},
        {"every orbital filled", &hydrogenMolecule, "CHARGE=-2", 4, 2, 2, 0.0, 0, 0, {}},
        {"no electrons", &hydrogenMolecule, "CHARGE=2", 0, 0, 0, 0.0, 0, 0, {}},
        {"UHF, every orbital filled", &water, "UHF CHARGE=-4", 12, 0, 0, 1.0, 6, 6, {}},
    };
    // Every case gets a new Job, so its counts and report cannot carry anything over from the case
    // before.
    for (const OccupancyCase& c : cases) {
        Job job;
        const SetupRun run = runSetup(job, *c.molecule, c.keywords);
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(run.stopped) << run.report;
        const MoleculeBasis& b = job.setup.basis;
        EXPECT_EQ(b.electronCount, c.electrons);
        EXPECT_EQ(b.closedLevels, c.closed);
        EXPECT_EQ(b.lastOpenLevel, c.lastOpen);
        EXPECT_NEAR(b.openOccupancy, c.occupancy, 1e-12);
        EXPECT_EQ(b.alphaElectrons, c.alpha);
        EXPECT_EQ(b.betaElectrons, c.beta);
        for (const std::string& record : c.records) EXPECT_TRUE(contains(run.report, record)) << record << "\n" << run.report;
    }
}

TEST(MoleculeSetup, ChargeShiftsTheStartingDensity) {
    Job job;
    ASSERT_FALSE(runSetup(job, methane, "CHARGE=1").stopped);
    const std::vector<double>& p = job.setup.basis.initialDiagonalDensity;
    // The positive charge is taken evenly from all 4 + 4 = 8 orbitals. Carbon and hydrogen both
    // start from 1.0 per orbital, so each orbital ends at 0.875.
    EXPECT_NEAR(p[0], 1.0 - 1.0 / 8.0, 1e-9);
    EXPECT_NEAR(p[4], 1.0 - 1.0 / 8.0, 1e-9);
    // The starting density must hold exactly the electrons of the ion: 8 * 0.875 = 7.
    double total = 0.0;
    for (double v : p) total += v;
    EXPECT_NEAR(total, job.setup.basis.electronCount, 1e-8);
}

struct StopCase {
    const char* name;
    const Molecule* molecule;
    const char* keywords;
    std::vector<std::string> records;
};

// Each case stops the set-up with exit status 1 and writes its records.
void expectEveryCaseStops(const std::vector<StopCase>& cases) {
    // The report is searched for every listed fragment, so a case can ask for several lines and
    // still ignore the text around them.
    for (const StopCase& c : cases) {
        Job job;
        const SetupRun run = runSetup(job, *c.molecule, c.keywords);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run.stopped, ExitStatus::jobError);
        for (const std::string& record : c.records) EXPECT_TRUE(contains(run.report, record)) << run.report;
    }
}

TEST(MoleculeSetup, ImpossibleSpinStatesStop) {
    // The number of unpaired spins, one less than the multiplicity, must be odd or even as the
    // electron count is: methyl with 7 electrons cannot be a triplet, nor water with 8 a quartet.
    // Some cases pass that test and must fail on the counts. A sextet of one electron would need
    // (1 + 5) / 2 = 3 alpha and -2 beta electrons. OPEN(2,9) on water puts nine open levels above
    // three closed ones, 12 in a basis of 6.
    const std::vector<StopCase> cases = {
        {"UHF triplet, odd", &methyl, "UHF TRIPLET",
         {"          TRIPLET SPECIFIED WITH ODD NUMBER OF ELECTRONS, CORRECT FAULT"}},
        {"UHF quartet, even", &water, "UHF QUARTET", {"QUARTET SPECIFIED WITH EVEN NUMBER OF ELECTRONS, CORRECT FAULT"}},
        {"UHF quintet, odd", &methyl, "UHF QUINTET", {"QUINTET SPECIFIED WITH ODD NUMBER OF ELECTRONS, CORRECT FAULT"}},
        {"UHF sextet, even", &water, "UHF SEXTET", {"SEXTET SPECIFIED WITH EVEN NUMBER OF ELECTRONS, CORRECT FAULT"}},
        {"RHF triplet, odd", &methyl, "TRIPLET", {"SYSTEM SPECIFIED WITH ODD NUMBER OF ELECTRONS, CORRECT FAULT"}},
        {"RHF quartet, even", &water, "QUARTET", {" IMPOSSIBLE NUMBER OF OPEN SHELL ELECTRONS"}},
        {"C.I. with UHF", &water, "UHF C.I.", {"          C.I. NOT ALLOWED WITH UHF"}},
        // One electron cannot carry five unpaired spins.
        {"UHF sextet of one electron", &hydrogenAtom, "UHF SEXTET", {" IMPOSSIBLE NUMBER OF OPEN SHELL ELECTRONS"}},
        // No open levels to hold the open electrons.
        {"open shell without levels", &water, "OPEN(2,0)", {" IMPOSSIBLE NUMBER OF OPEN SHELL ELECTRONS"}},
        {"open levels beyond the basis", &water, "OPEN(2,9)", {" IMPOSSIBLE NUMBER OF OPEN SHELL ELECTRONS"}},
    };
    expectEveryCaseStops(cases);
}

// A charge leaves between none and twice as many electrons as orbitals.
TEST(MoleculeSetup, ChargesTheOrbitalsCannotHoldStop) {
    // Both ends of the range are tried one step outside it. Two hydrogens with charge -3 have 2 +
    // 3 = 5 electrons for 2 orbitals, which hold 4; with charge 3 they have -1. In the last case
    // 12 electrons exactly fill the 6 orbitals of water, but a triplet would need 7 alpha
    // electrons in 6 orbitals.
    const std::vector<StopCase> cases = {
        {"one electron too many", &hydrogenMolecule, "CHARGE=-3",
         {"          A CHARGE OF  -3 LEAVES   5 ELECTRONS; THE   2 ORBITALS HOLD 0 TO   4"}},
        {"far too many", &water, "CHARGE=-12", {" A CHARGE OF -12 LEAVES  20 ELECTRONS; THE   6 ORBITALS HOLD 0 TO  12"}},
        {"UHF, one too many", &water, "UHF CHARGE=-5", {" LEAVES  13 ELECTRONS;"}},
        {"fewer than none", &hydrogenMolecule, "CHARGE=3", {" A CHARGE OF   3 LEAVES  -1 ELECTRONS;"}},
        {"far fewer than none", &water, "CHARGE=14", {" A CHARGE OF  14 LEAVES  -6 ELECTRONS;"}},
        // The electrons fit, the spin state does not.
        {"UHF triplet of a full basis", &water, "UHF TRIPLET CHARGE=-4", {" IMPOSSIBLE NUMBER OF OPEN SHELL ELECTRONS"}},
    };
    expectEveryCaseStops(cases);
}

TEST(MoleculeSetup, CloseAtomsStopUnlessGeoOk) {
    // Two hydrogens at 0.5 A are too close by default; the same pair goes through below once
    // GEO-OK is given.
    const Molecule close = {{1, 0, 0, 0}, {1, 0.5, 0, 0}};
    Job stopped;
    const SetupRun run = runSetup(stopped, close, "");
    EXPECT_EQ(run.stopped, ExitStatus::jobError);
    EXPECT_TRUE(contains(run.report, "   ATOMS  1 AND  2 ARE SEPARATED BY  0.5000 ANGSTROMS.\n"
                                     "   TO CONTINUE CALCULATION SPECIFY \"GEO-OK\""))
        << run.report;

    Job allowed;
    EXPECT_FALSE(runSetup(allowed, close, "GEO-OK").stopped);

    // The hydrogen molecule at its MNDO minimum passes; a C-H pair at 0.75 A
    // does not, even beside a closer H-H pair.
    Job hydrogen;
    EXPECT_FALSE(runSetup(hydrogen, {{1, 0, 0, 0}, {1, 0.66331, 0, 0}}, "").stopped);
    Job carbonHydrogen;
    // The hydrogens are 0.70 A apart, closer than the C-H pair at 0.75 A, yet the message must
    // name atoms 1 and 2. The limit therefore depends on the elements of the pair, and looking at
    // the shortest distance alone would miss this fault. The keyword GEO by itself does not lift
    // the check.
    const SetupRun chRun = runSetup(carbonHydrogen, {{6, 0, 0, 0}, {1, 0.75, 0, 0}, {1, 0.75, 0.7, 0}}, "GEO");
    EXPECT_EQ(chRun.stopped, ExitStatus::jobError);
    EXPECT_TRUE(contains(chRun.report, "   ATOMS  1 AND  2 ARE SEPARATED BY  0.7500 ANGSTROMS.")) << chRun.report;

    // Two point charges ("++" and "--") 0.5 A apart, far from the water.
    Molecule withCharges = water;
    withCharges.push_back({103, 5.0, 0, 0});
    withCharges.push_back({105, 5.5, 0, 0});
    Job charges;
    const SetupRun chargesRun = runSetup(charges, withCharges, "");
    EXPECT_FALSE(chargesRun.stopped) << chargesRun.report;
    // Point charges count as real atoms, 3 + 2 = 5, but bring no orbitals. These two cancel each
    // other, so the electron count stays that of water.
    EXPECT_EQ(charges.setup.basis.realAtomCount, 5);
    EXPECT_EQ(charges.setup.basis.orbitalTotal, 6);
    EXPECT_EQ(charges.setup.basis.electronCount, 8);
}

TEST(MoleculeSetup, DistancesSkipDummyAtomsAndArePrinted) {
    Molecule withDummy = water;
    // The dummy goes between oxygen and the first hydrogen, so that every later atom moves up one
    // place when it is left out. At the end of the list it would not test the renumbering.
    withDummy.insert(withDummy.begin() + 1, {99, 0, 0, 1.0});
    Job job;
    const SetupRun run = runSetup(job, withDummy, "MOLDAT");
    ASSERT_FALSE(run.stopped) << run.report;
    EXPECT_EQ(job.setup.basis.realAtomCount, 3);
    EXPECT_EQ(job.setup.basis.atomElement, (std::vector<int>{8, 1, 1}));
    ASSERT_EQ(job.state.distances.order, 3u);
    EXPECT_EQ(job.state.distances(0, 0), 0.0);
    EXPECT_NEAR(job.state.distances(1, 0), 0.957, 1e-12);
    // The hydrogens are 1.197 apart in x and 0.927 in y, about 1.514 A; a dummy still counted in
    // the numbering would give another distance.
    EXPECT_NEAR(job.state.distances(2, 1), std::hypot(0.957 + 0.24, 0.927), 1e-12);
    EXPECT_EQ(job.state.coordinates.size(), 3u);

    EXPECT_TRUE(contains(run.report, "            INTERATOMIC DISTANCES"));
    EXPECT_TRUE(contains(run.report, "     O    1   0.000000\n"));
    // The row is labelled 2, the number among the real atoms, although this hydrogen stands third
    // in the input.
    EXPECT_TRUE(contains(run.report, "     H    2   0.957000   0.000000\n")) << run.report;
    // The dummy is counted in the total of 4 but not in the 3 real atoms.
    EXPECT_TRUE(contains(run.report,
                         "   NUMBER OF REAL ATOMS:   3\n   NUMBER OF ORBITALS:     6\n   NUMBER OF D ORBITALS:   0\n"
                         "   TOTAL NO. OF ATOMS:     4\n"));
    const ParameterSet& p = job.setup.parameters;
    // The expected line is printed from the parameter tables in fields of eight characters, so it
    // follows the tables instead of repeating their values.
    char energies[128];
    std::snprintf(energies, sizeof energies, "%8.3f%8.3f%8.3f%8.3f%8.3f%8.3f\n", p.USS[8], p.UPP[8], p.UPP[8],
                  p.UPP[8], p.USS[1], p.USS[1]);
    EXPECT_TRUE(contains(run.report, std::string("   ONE-ELECTRON DIAGONAL TERMS\n\n") + energies)) << run.report;
    EXPECT_TRUE(contains(run.report, "   INITIAL P FOR ALL ATOMIC ORBITALS\n\n   1.500   1.500   1.500   1.500   1.000   1.000\n"));

    // NOINTER drops the distance table, and without MOLDAT the counts are not written either.
    Job quiet;
    const SetupRun quietRun = runSetup(quiet, water, "NOINTER");
    EXPECT_FALSE(contains(quietRun.report, "INTERATOMIC DISTANCES"));
    EXPECT_FALSE(contains(quietRun.report, "NUMBER OF REAL ATOMS"));
}

TEST(MoleculeSetup, PeptideLinkageNeedsMmokOrNomm) {
    // With neither keyword the set-up does not choose for the user; it stops and names both
    // options.
    Job unspecified;
    const SetupRun stopRun = runSetup(unspecified, methylacetamide, "");
    EXPECT_EQ(stopRun.stopped, ExitStatus::jobError);
    EXPECT_TRUE(contains(stopRun.report, " THIS SYSTEM CONTAINS -HNCO- GROUPS.\n"
                                         " YOU MUST SPECIFY \"NOMM\" OR \"MMOK\" REGARDING MOLECULAR MECHANICS CORRECTION\n"));

    // One linkage gives two entries, one for each substituent on the nitrogen. An entry lists O,
    // C, N and the substituent, with atoms numbered from 1.
    Job mmok;
    const SetupRun mmokRun = runSetup(mmok, methylacetamide, "MMOK");
    ASSERT_FALSE(mmokRun.stopped) << mmokRun.report;
    // O 3, carbonyl C 2, N 4; the N-methyl carbon 6 and the N-H hydrogen 5.
    EXPECT_EQ(mmok.setup.peptides.entries, (std::vector<std::array<int, 4>>{{3, 2, 4, 6}, {3, 2, 4, 5}}));
    EXPECT_TRUE(contains(mmokRun.report, " MOLECULAR MECHANICS CORRECTION APPLIED TO PEPTIDE LINKAGE\n"));

    // NOMM still counts the linkage in the report but stores no entries, so no correction can be
    // applied later from this list.
    Job nomm;
    const SetupRun nommRun = runSetup(nomm, methylacetamide, "NOMM");
    ASSERT_FALSE(nommRun.stopped);
    EXPECT_TRUE(nomm.setup.peptides.entries.empty());
    EXPECT_TRUE(contains(nommRun.report, " THERE ARE  1 PEPTIDE LINKAGES IDENTIFIED IN THIS SYSTEM\n"
                                         " IF YOU WANT MM CORRECTION TO THE CONH BARRIER, ADD THE KEY-WORD \"MMOK\"\n"));

    // Formyl has a carbonyl group but no nitrogen, so it needs neither keyword.
    Job plain;
    ASSERT_FALSE(runSetup(plain, formyl, "").stopped);
    EXPECT_TRUE(plain.setup.peptides.entries.empty());
}

TEST(MoleculeSetup, AvailabilityOfElementParameters) {
    const Molecule lithiumHydride = {{3, 0, 0, 0}, {1, 1.6, 0, 0}};
    const Molecule sodiumHydride = {{11, 0, 0, 0}, {1, 1.9, 0, 0}};

    // Hydrogen has AM1 parameters and lithium only MNDO ones. Such a mixture stops unless PARASOK
    // accepts it.
    Job am1;
    const SetupRun am1Run = runSetup(am1, lithiumHydride, "AM1");
    EXPECT_EQ(am1Run.stopped, ExitStatus::jobError);
    EXPECT_TRUE(contains(am1Run.report, "\n\n\n\n\n          SOME ELEMENTS HAVE BEEN SPECIFIED FOR WHICH ONLY MNDO\n"
                                        "          PARAMETERS ARE AVAILABLE.  SUCH MIXTURES OF METHODS ARE\n"
                                        "          VERY RISKY AND HAVE NOT BEEN FULLY TESTED.  IF YOU FEEL\n"
                                        "          THE RISK IS WORTH WHILE - CHECK THE MANUAL FIRST - THEN\n"
                                        "          SPECIFY \"PARASOK\" IN THE KEYWORDS\n"))
        << am1Run.report;

    Job parasok;
    const SetupRun parasokRun = runSetup(parasok, lithiumHydride, "AM1 PARASOK");
    EXPECT_FALSE(parasokRun.stopped) << parasokRun.report;
    // The reference lines, hydrogen's first, each as one record.
    const auto h = parasokRun.report.find("  H: (AM1): ");
    const auto li = parasokRun.report.find(" Li: (MNDO): ");
    // Both finds are checked before the order is compared: npos is the largest value, so a missing
    // lithium line alone would still satisfy the comparison. Hydrogen comes first even though
    // lithium is atom 1 of the molecule.
    EXPECT_NE(h, std::string::npos);
    EXPECT_NE(li, std::string::npos);
    EXPECT_LT(h, li);

    // Under MNDO both elements use the method's own parameters, so the same molecule needs no
    // PARASOK.
    Job mndo;
    EXPECT_FALSE(runSetup(mndo, lithiumHydride, "").stopped);

    // Sodium has no MNDO values to use, so this is a different stop with its own text. The
    // hydrogen line is already in the report by then, which shows that the elements are listed
    // before the job ends.
    Job sodium;
    const SetupRun sodiumRun = runSetup(sodium, sodiumHydride, "");
    EXPECT_EQ(sodiumRun.stopped, ExitStatus::jobError);
    const auto hLine = sodiumRun.report.find("  H: (MNDO): ");
    const auto missing = sodiumRun.report.find(" DATA ARE NOT AVAILABLE FOR ELEMENT NO. 11\n");
    EXPECT_NE(hLine, std::string::npos);
    EXPECT_NE(missing, std::string::npos);
    EXPECT_LT(hLine, missing);
    EXPECT_TRUE(contains(sodiumRun.report, "          SOME ELEMENTS HAVE BEEN SPECIFIED FOR WHICH\n"
                                           "          NO PARAMETERS ARE AVAILABLE.  CALCULATION STOPPED.\n"));

    // MINDO/3 has no lithium.
    Job mindo;
    const SetupRun mindoRun = runSetup(mindo, lithiumHydride, "MINDO/3");
    EXPECT_EQ(mindoRun.stopped, ExitStatus::jobError);
    EXPECT_TRUE(contains(mindoRun.report, " DATA ARE NOT AVAILABLE FOR ELEMENT NO.  3\n"));
}

TEST(MoleculeSetup, LargeMoleculesAreLaidOutWithoutACapacityStop) {
    // 54 carbon atoms need 216 orbitals, one more than a fixed 215-orbital store held.
    Molecule chain;
    // A spacing of 1.5 A keeps neighbours far enough apart for the distance check, so only the
    // size of the basis is under test.
    for (int i = 0; i < 54; ++i) chain.push_back({6, 1.5 * i, 0, 0});
    Job orbitals;
    const SetupRun orbitalRun = runSetup(orbitals, chain, "");
    EXPECT_FALSE(orbitalRun.stopped) << orbitalRun.report;
    EXPECT_EQ(orbitals.setup.basis.orbitalTotal, 216);

    // 53 heavy atoms and 200 point charges: 263700 two-electron integrals.
    Molecule crowded(chain.begin(), chain.begin() + 53);
    // A row 10 A away from the chain keeps the charges clear of the carbons. The count of
    // integrals comes from pairs of atoms: 1378 carbon pairs with 100 each, 53 * 200 carbon-charge
    // pairs with 10 each and 19900 charge pairs with 1 each, 137800 + 106000 + 19900 = 263700.
    for (int i = 0; i < 200; ++i) crowded.push_back({104, 1.5 * i, 10.0, 0});
    Job integrals;
    const SetupRun integralRun = runSetup(integrals, crowded, "");
    EXPECT_FALSE(integralRun.stopped) << integralRun.report;
    EXPECT_EQ(integrals.setup.basis.realAtomCount, 253);
}

TEST(MoleculeSetup, HamiltonianIndexFollowsTheMethodKeyword) {
    // The first entry has no method keyword and must fall back to MNDO.
    const std::vector<std::pair<const char*, Hamiltonian>> cases = {
        {"", Hamiltonian::mndo}, {"AM1", Hamiltonian::am1}, {"PM3", Hamiltonian::pm3}, {"MINDO/3", Hamiltonian::mindo3}};
    for (const auto& [keywords, method] : cases) {
        Job job;
        ASSERT_FALSE(runSetup(job, water, keywords).stopped) << keywords;
        // The method is kept both in the basis and in the parameter set, and the two must agree;
        // otherwise one part of the job could follow another method than the parameters were
        // chosen for.
        EXPECT_EQ(job.setup.basis.hamiltonian, method) << keywords;
        EXPECT_EQ(job.setup.parameters.method, method) << keywords;
    }
}

}  // namespace
}  // namespace quorb
