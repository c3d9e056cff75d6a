/*
 * Builds the parameter tables of the methods from their published rows and copies those a job asks
 * for into its working set. The sources are built once: the MNDO, AM1 and PM3 sets start from the
 * common tables, receive their rows and are then completed by finish, while MINDO/3 is an overlay
 * of a few tables. activateParameters begins with a full copy of the initial set, which is AM1 in
 * the built-in sources, and lets each later step overwrite the one before. Tables are indexed by
 * element number, and some high numbers serve as slots for special entries.
 */
#include "params/parameter_sets.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/output_layout.h"
#include "common/stop_job.h"
#include "geometry/element_symbols.h"
#include "params/parameter_tables.h"

namespace quorb {

namespace {

constexpr int hydrogen = 1;
constexpr int silicon = 14;
constexpr int sulfur = 16;
// This slot and the next hold the 1978 values of silicon and sulfur in every element table, until
// use1978Values copies them to 14 or 16. They cannot serve as ordinary elements 90 and 91.
constexpr int silicon1978Slot = 90;
constexpr int sulfur1978Slot = 91;
constexpr int cappedBond = 102;
constexpr int lastMindoElement = 17;

// Number of valence orbitals by element.
int valenceOrbitalCount(int z) {
    // Both ends are included, and the ranges below do not overlap, so the order of the tests does
    // not matter. Four orbitals are s and p; nine add the five d.
    auto in = [z](int first, int last) { return z >= first && z <= last; };
    if (z == 11 || z == 19) return 0;                       // Na, K
    if (in(1, 2)) return 1;                                 // H, He
    if (in(3, 10) || in(12, 18) || z == 20 || in(30, 38) || in(48, 54) || in(80, 86)) return 4;
    if (in(21, 29) || in(39, 47) || in(71, 79)) return 9;  // transition metals
    if (in(55, 56)) return 2;                               // Cs, Ba
    if (in(57, 70)) return 8;                               // La-Yb
    // One s orbital, as for the hydrogen whose values it receives.
    if (z == cappedBond) return 1;
    return 0;                                               // Fr-Md, point charges, dummies
}

// Core charges of the point charges "++", "+", "--", "-".
constexpr std::array<double, 4> pointChargeCores = {2.0, 1.0, -2.0, -1.0};

// Symbol right-justified in columns 1-3, the method, the reference; 80 columns.
std::string referenceLine(int element, std::string_view method, std::string_view reference) {
    std::string line = " ";
    line += printingSymbol(element);
    line += ": (";
    line += method;
    line += "): ";
    line += reference;
    // Pads a short line with blanks and cuts a long one, so a lengthy reference loses its end.
    line.resize(referenceLineLength, ' ');
    return line;
}

// Run before any rows are placed, so an element counts as available only once a method has written
// its line.
void fillUnavailable(ReferenceLineTable& lines) {
    for (std::string& line : lines) line = unavailableReferenceLine();
}

// Core charges, heats of atomisation, orbital counts, masses and the
// MINDO/3 tables shared by every method.
ParameterSet commonTables() {
    ParameterSet set;
    for (const ElementData& row : publishedElementData()) {
        const auto e = static_cast<std::size_t>(row.element);
        set.coreCharge[e] = row.coreCharge;
        set.atomHeat[e] = row.atomHeat;
        set.atomicMassTable[e] = row.mass;
    }
    // Starts at 1, leaving slot 0 as it was constructed.
    for (int z = 1; z < elementSlots; ++z) set.orbitalCount[static_cast<std::size_t>(z)] = valenceOrbitalCount(z);
    // Slots 103 to 106 in the order of the list: 103 has core charge 2 and 106 has -1. Their
    // orbital count is 0, so they act on the molecule only by charge.
    for (std::size_t k = 0; k < pointChargeCores.size(); ++k) set.coreCharge[103 + k] = pointChargeCores[k];
    set.coreCharge[cappedBond] = 1.0;
    // Must follow the loop over the published rows, which fills hydrogen's heat and mass.
    set.atomHeat[cappedBond] = set.atomHeat[hydrogen];
    set.atomicMassTable[cappedBond] = set.atomicMassTable[hydrogen];

    for (const MindoElement& row : publishedMindo3()) {
        const auto e = static_cast<std::size_t>(row.element);
        set.mindoGamma[e] = row.gamma;
        set.valenceIonisationS[e] = row.ionisationS;
        set.valenceIonisationP[e] = row.ionisationP;
    }
    for (const MindoPair& pair : publishedMindo3Pairs()) {
        // Resonance and exponent of a pair share one index, computed from its two element numbers.
        const auto p = static_cast<std::size_t>(mindoPairIndex(pair.elementA, pair.elementB));
        set.mindoPairResonance[p] = pair.resonance;
        set.mindoPairExponent[p] = pair.exponent;
    }
    fillUnavailable(set.referenceLines);
    return set;
}

// Covers only what a published row contains. EISOL and the other derived tables are not touched,
// which is why finish must run after the last row is placed.
void placePublished(ParameterSet& set, const PublishedElement& row) {
    const auto e = static_cast<std::size_t>(row.element);
    set.USS[e] = row.USS;
    set.UPP[e] = row.UPP;
    set.BETAS[e] = row.BETAS;
    set.BETAP[e] = row.BETAP;
    set.ZS[e] = row.ZS;
    set.ZP[e] = row.ZP;
    set.ALP[e] = row.ALP;
    set.GSS[e] = row.GSS;
    set.GSP[e] = row.GSP;
    set.GPP[e] = row.GPP;
    set.GP2[e] = row.GP2;
    set.HSP[e] = row.HSP;
    for (std::size_t k = 0; k < row.gaussians.size(); ++k) {
        set.FN1[e][k] = row.gaussians[k].height;
        set.FN2[e][k] = row.gaussians[k].width;
        set.FN3[e][k] = row.gaussians[k].centre;
    }
}

// The element-wise tables a method defines, as activation copies them.
using Table = ElementTable ParameterSet::*;
// Both activation and the capped bond go through this list, so a table left out would keep the
// initial set's values under MNDO and PM3. The stated size must match the entries, since a shorter
// list would end in null member pointers. FN1 to FN3 hold several terms per element and are copied
// separately.
constexpr std::array<Table, 21> methodTables = {
    &ParameterSet::USS,   &ParameterSet::UPP,   &ParameterSet::UDD, &ParameterSet::ZS,  &ParameterSet::ZP,
    &ParameterSet::ZD,    &ParameterSet::BETAS, &ParameterSet::BETAP, &ParameterSet::BETAD, &ParameterSet::ALP,
    &ParameterSet::EISOL, &ParameterSet::DD,    &ParameterSet::QQ,  &ParameterSet::AM,  &ParameterSet::AD,
    &ParameterSet::AQ,    &ParameterSet::GSS,   &ParameterSet::GSP, &ParameterSet::GPP, &ParameterSet::GP2,
    &ParameterSet::HSP,
};

// The capped-bond atom behaves as the method's hydrogen.
void placeCappedBond(ParameterSet& set, std::string_view method) {
    for (Table table : methodTables) (set.*table)[cappedBond] = (set.*table)[hydrogen];
    set.FN1[cappedBond] = set.FN1[hydrogen];
    set.FN2[cappedBond] = set.FN2[hydrogen];
    set.FN3[cappedBond] = set.FN3[hydrogen];
    // Its own line makes the capped bond pass the availability check, which covers element 102.
    set.referenceLines[cappedBond] = referenceLine(cappedBond, method, "CAPPED BOND, HYDROGEN VALUES");
}

// The result is not complete yet: derived values and the capped bond are left to finish, so am1Set
// can still add rows.
ParameterSet methodSet(std::span<const PublishedElement> rows, std::string_view method, Hamiltonian hamiltonian) {
    ParameterSet set = commonTables();
    set.method = hamiltonian;
    for (const PublishedElement& row : rows) {
        placePublished(set, row);
        set.referenceLines[static_cast<std::size_t>(row.element)] = referenceLine(row.element, method, row.reference);
    }
    return set;
}

// AM1 uses the MNDO values of these elements.
constexpr std::array<int, 8> am1ElementsFromMndo = {3, 4, 11, 13, 15, 16, silicon1978Slot, sulfur1978Slot};

ParameterSet am1Set() {
    ParameterSet set = methodSet(publishedAm1(), "AM1", Hamiltonian::am1);
    for (const PublishedElement& row : publishedMndo()) {
        for (int z : am1ElementsFromMndo) {
            if (row.element != z) continue;
            // Placed after the AM1 rows, so for the listed elements the MNDO values win.
            placePublished(set, row);
            // Labelled MNDO, not AM1; checkParameterAvailability relies on this to demand PARASOK.
            set.referenceLines[static_cast<std::size_t>(z)] = referenceLine(z, "MNDO", row.reference);
        }
    }
    return set;
}

// Holds just the tables in which MINDO/3 departs from the MNDO values beneath it, and elements
// without a row keep the unavailable line. Its EISOL comes straight from the rows, so it does not
// pass through finish.
Mindo3Overlay mindo3Overlay() {
    Mindo3Overlay overlay;
    fillUnavailable(overlay.referenceLines);
    for (const MindoElement& row : publishedMindo3()) {
        const auto e = static_cast<std::size_t>(row.element);
        overlay.USS[e] = row.USS;
        overlay.UPP[e] = row.UPP;
        overlay.ZS[e] = row.ZS;
        overlay.ZP[e] = row.ZP;
        overlay.EISOL[e] = row.EISOL;
        overlay.atomHeat[e] = row.atomHeat;
        overlay.referenceLines[e] = referenceLine(row.element, "MINDO/3", row.reference);
    }
    return overlay;
}

void finish(ParameterSet& set, std::string_view method) {
    // Derivation comes first, so that the capped bond also receives hydrogen's derived values.
    deriveParameters(set);
    placeCappedBond(set, method);
}

// " S1978" and "SI1978": the 1978 values of `slot` replace those of `element`;
// the one-centre integrals only where the 1978 set has them.
void use1978Values(ParameterSet& set, int slot, int element) {
    const auto from = static_cast<std::size_t>(slot);
    const auto to = static_cast<std::size_t>(element);
    for (Table table : {&ParameterSet::ZS, &ParameterSet::ZP, &ParameterSet::ZD, &ParameterSet::USS, &ParameterSet::UPP,
                        &ParameterSet::UDD, &ParameterSet::BETAS, &ParameterSet::BETAP, &ParameterSet::BETAD,
                        &ParameterSet::ALP, &ParameterSet::EISOL, &ParameterSet::DD, &ParameterSet::QQ,
                        &ParameterSet::AM, &ParameterSet::AD, &ParameterSet::AQ}) {
        (set.*table)[to] = (set.*table)[from];
    }
    for (Table table : {&ParameterSet::GSS, &ParameterSet::GPP, &ParameterSet::GSP, &ParameterSet::GP2, &ParameterSet::HSP}) {
        // Zero means the 1978 set has no such integral; copying it would wipe out the element's
        // own value.
        if ((set.*table)[from] != 0.0) (set.*table)[to] = (set.*table)[from];
    }
    // The line moves with the values. Under AM1 these slots are filled from MNDO, so asking for
    // 1978 values there also calls for PARASOK.
    set.referenceLines[to] = set.referenceLines[from];
}

}  // namespace

namespace {

ParameterSources publishedParameterSources() {
    ParameterSources sources;
    // AM1 serves as the starting set, which is why activation copies no tables for it.
    sources.initial = am1Set();
    finish(sources.initial, "AM1");
    sources.mndo = methodSet(publishedMndo(), "MNDO", Hamiltonian::mndo);
    finish(sources.mndo, "MNDO");
    sources.pm3 = methodSet(publishedPm3(), "PM3", Hamiltonian::pm3);
    finish(sources.pm3, "PM3");
    sources.mindo3 = mindo3Overlay();
    return sources;
}

}  // namespace

// Built once per process: the tables are constants of the program.
const ParameterSources& builtInParameterSources() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; C++ makes this initialisation happen once even with several threads.
    static const ParameterSources sources = publishedParameterSources();
    return sources;
}

ParameterSet initialWorkingParameters() { return builtInParameterSources().initial; }

void activateParameters(JobSetup& setup, std::ostream& report) {
    // Sources supplied with the job take the place of the built-in ones as a whole.
    const ParameterSources& sources = setup.parameterSources ? *setup.parameterSources : builtInParameterSources();
    const JobSettings& settings = setup.settings;
    const bool pm3 = settings.method == Hamiltonian::pm3;
    const bool am1 = settings.method == Hamiltonian::am1;
    const bool mindo = settings.method == Hamiltonian::mindo3;

    ParameterSet& working = setup.parameters;
    // A full copy, so 1978 or MINDO/3 values from an earlier activation do not linger.
    working = sources.initial;
    // MINDO/3 takes this branch too: it starts from the MNDO tables and replaces some of them
    // further down.
    if (!pm3 && !am1) {
        for (Table table : methodTables) working.*table = sources.mndo.*table;
        if (!mindo) working.polarisationParameter = sources.mndo.polarisationParameter;
    } else if (pm3 && !am1) {
        for (Table table : methodTables) working.*table = sources.pm3.*table;
        working.polarisationParameter = sources.pm3.polarisationParameter;
        // PM3 has its own Gaussian terms, which methodTables does not cover.
        working.FN1 = sources.pm3.FN1;
        working.FN2 = sources.pm3.FN2;
        working.FN3 = sources.pm3.FN3;
    }

    switch (settings.method) {
        case Hamiltonian::pm3: working.referenceLines = sources.pm3.referenceLines; break;
        case Hamiltonian::am1: working.referenceLines = sources.initial.referenceLines; break;
        case Hamiltonian::mindo3: working.referenceLines = sources.mindo3.referenceLines; break;
        case Hamiltonian::mndo: working.referenceLines = sources.mndo.referenceLines; break;
    }

    // Has to follow the table and reference line copies, which would undo it, and precedes the
    // MINDO/3 step, whose values for 14 and 16 therefore prevail.
    if (settings.sulfur1978) use1978Values(working, sulfur1978Slot, sulfur);
    if (settings.silicon1978) use1978Values(working, silicon1978Slot, silicon);

    if (mindo) {
        for (int z = 1; z <= lastMindoElement; ++z) {
            // Helium and neon are passed over and keep the values copied from MNDO.
            if (z == 2 || z == 10) continue;
            const auto e = static_cast<std::size_t>(z);
            working.USS[e] = sources.mindo3.USS[e];
            working.UPP[e] = sources.mindo3.UPP[e];
            working.EISOL[e] = sources.mindo3.EISOL[e];
            working.atomHeat[e] = sources.mindo3.atomHeat[e];
            working.ZS[e] = sources.mindo3.ZS[e];
            working.ZP[e] = sources.mindo3.ZP[e];
        }
    }

    // The copied initial set brought its own method along, so the field is set again from the
    // request.
    working.method = Hamiltonian::mndo;
    if (am1) working.method = Hamiltonian::am1;
    if (pm3) working.method = Hamiltonian::pm3;
    if (mindo) working.method = Hamiltonian::mindo3;

    // A filled table has hydrogen's USS far below -1, while an empty one has zero. Written as a
    // negation, the test also stops on a NaN.
    if (!(working.USS[hydrogen] < -1.0)) {
        stopWithError(report, formatRecords("('  THE HAMILTONIAN REQUESTED IS NOT AVAILABLE IN',' THIS PROGRAM')"));
    }
}

}  // namespace quorb
