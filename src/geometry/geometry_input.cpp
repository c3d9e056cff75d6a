/*
 * Turns the atom records of the deck into a geometry table in internal coordinates. Each record is
 * normalised, split into words and checked before its atom is stored; only when all atoms are in
 * can the code decide whether the numbers were internal or Cartesian. Velocities are then read and
 * turned while the Cartesian values are still in the table, and the conversion to internal
 * coordinates comes last because it overwrites them.
 */
#include "geometry/geometry_input.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common/physical_constants.h"
#include "common/output_layout.h"
#include "common/stop_job.h"
#include "common/number_readers.h"
#include "geometry/deck_integer.h"
#include "geometry/coordinates.h"
#include "geometry/element_symbols.h"

namespace quorb {

namespace {

// One element word, three pairs of value and flag, and three reference atoms: 1 + 6 + 3.
constexpr std::size_t wordsPerRecord = 10;

// Numbers other than 1 and -1, such as 0 or 2, leave the coordinate fixed.
CoordinateFlag flagFromNumber(int value) {
    if (value == 1) return CoordinateFlag::optimise;
    if (value == -1) return CoordinateFlag::reactionCoordinate;
    return CoordinateFlag::fixed;
}

// Upper case, TABs and commas as blanks.
void normalise(std::string& record) {
    // Because a comma becomes a blank, two commas in a row do not mark an empty field: "C,,1.4"
    // gives the words C and 1.4, and later values move up one place.
    for (char& c : record) {
        if (c == '\t' || c == ',') c = ' ';
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
}

// Expects a normalised record, since only blanks are skipped; an empty record counts as blank too.
bool isBlank(const std::string& record) { return record.find_first_not_of(' ') == std::string::npos; }

// Start columns (0-based) of up to ten words.
std::vector<std::size_t> wordStarts(const std::string& record) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < record.size() && starts.size() < wordsPerRecord; ++i) {
        if (record[i] != ' ' && (i == 0 || record[i - 1] == ' ')) starts.push_back(i);
    }
    return starts;
}

// A word of the geometry record: its characters up to the next word.
struct Words {
    // Held by reference, so the record must stay unchanged while the words are in use.
    const std::string& record;
    std::vector<std::size_t> starts;

    bool present(std::size_t k) const { return k < starts.size(); }
    // The caller must check present(k) first, as starts[k] is not tested here. Blanks before the
    // next word are included, and the tenth word runs to the end of the record.
    std::string_view text(std::size_t k) const {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : record.size();
        return std::string_view(record).substr(starts[k], end - starts[k]);
    }
    // A missing word reads as 0.
    double number(std::size_t k) const { return present(k) ? readNumber(record, starts[k]) : 0.0; }
};

// Lists only the atoms already stored. A record is checked before its atom is added, so the faulty
// atom itself is named by the message and not by this table.
std::string dataDump(const GeometryTable& geometry) {
    std::string text = formatRecords("(' DATA CURRENTLY READ IN ARE ')");
    for (const GeometryAtom& a : geometry.atoms) {
        text += formatRecords("(I4,2X,3(F10.5,2X,I2,2X),3(I2,1X))",
                              {a.element, a.coordinates[0], static_cast<int>(a.flags[0]), a.coordinates[1],
                               static_cast<int>(a.flags[1]), a.coordinates[2], static_cast<int>(a.flags[2]),
                               a.referenceAtoms[0], a.referenceAtoms[1], a.referenceAtoms[2]});
    }
    return text;
}

[[noreturn]] void stopWithDump(std::ostream& report, const std::string& message, const GeometryTable& geometry) {
    stopWithError(report, message + dataDump(geometry));
}

// Element and isotopic mass of word 1; nullopt element for the 0 that ends the geometry.
struct ElementWord {
    std::optional<int> element;
    std::optional<double> isotopicMass;
};

ElementWord readElementWord(std::ostream& report, std::string_view word, const GeometryTable& geometry) {
    // A leading digit means the word is an atomic number; symbols, including those starting with +
    // or -, go on to the table search below.
    if (std::isdigit(static_cast<unsigned char>(word[0]))) {
        const int number = deckInteger(readNumber(word, 0));
        if (number == 0) return {};
        // The upper limit matches the symbol tables, which end at element 107.
        if (number > 107 || number < 0) stopWithDump(report, formatRecords("('  ILLEGAL ATOMIC NUMBER')"), geometry);
        return {number, std::nullopt};
    }
    const double mass = readNumber(word, 0);
    // A symbol written with a number after it gives that number as the
    // atom's mass, which must be a positive (finite) number.
    const bool massWritten =
        std::any_of(word.begin(), word.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    // Written as a negated test so that a NaN, for which every comparison is false, is rejected as
    // well.
    if (massWritten && !(mass > 0.0 && std::isfinite(mass))) {
        stopWithDump(report,
                     formatRecords("('  ISOTOPIC MASS OF ATOM',I4,' IS NOT A POSITIVE NUMBER: (',A,')')",
                                   {geometry.atomCount() + 1, std::string(word.substr(0, word.find(' ')))}),
                     geometry);
    }
    const bool isotope = std::abs(mass) >= 1.0e-15;
    std::string symbol(word.substr(0, 2));
    symbol.resize(2, ' ');
    // With a one-letter symbol the second character may belong to the mass: "C13" is cut to "C1"
    // and becomes "C ", while "CL35" keeps its "CL".
    if (isotope && std::isdigit(static_cast<unsigned char>(symbol[1]))) symbol[1] = ' ';
    // A minus followed by anything but a second minus is taken as the single "- " centre, element
    // 106; "--" remains 105.
    if (symbol[0] == '-' && symbol[1] != '-') symbol[1] = ' ';
    const std::optional<int> element = elementFromSymbol(symbol);
    if (!element) {
        stopWithDump(report, formatRecords("('  UNRECOGNIZED ELEMENT NAME: (',A,')')", {symbol}), geometry);
    }
    return {*element, isotope ? std::optional<double>(mass) : std::nullopt};
}

// Rotates a12 onto +x and a13 into the xy plane (positive y), carrying the
// velocities along, by three plane rotations.
void rotateVelocities(Cartesian a12, Cartesian a13, std::vector<Cartesian>& velocities) {
    struct Rotation {
        double s, c;
    };
    // Gives the sine and cosine that turn the pair (a, b) onto one axis, with the cosine taking
    // the sign of b. The small term avoids a division by zero: for a = b = 0 the result is s = 0,
    // c = 1, which turnYZ leaves without effect. The maximum guards the root against rounding
    // below zero.
    auto rotation = [](double a, double b) {
        const double s = a / std::sqrt(a * a + b * b + 1.0e-20);
        const double c = std::sqrt(std::max(0.0, 1.0 - s * s));
        return Rotation{s, b < 0.0 ? -c : c};
    };
    // In the (y, z) plane.
    auto turnYZ = [](Rotation r, Cartesian& v) {
        const double y = r.c * v[1] + r.s * v[2];
        const double z = r.c * v[2] - r.s * v[1];
        v[1] = y;
        v[2] = z;
    };
    // In the (x, y) plane.
    auto turnXY = [](Rotation r, Cartesian& v) {
        const double x = r.s * v[0] + r.c * v[1];
        const double y = r.s * v[1] - r.c * v[0];
        v[0] = x;
        v[1] = y;
    };
    // The first turn brings a12 into the xy plane, and the second lays it along +x. For a12 = (0,
    // 0, 2) they give (0, 2, 0) and then (2, 0, 0). Both vectors and all velocities must take the
    // same turns in the same order.
    const Rotation first = rotation(a12[2], a12[1]);
    turnYZ(first, a12);
    turnYZ(first, a13);
    for (Cartesian& v : velocities) turnYZ(first, v);
    const Rotation second = rotation(a12[0], a12[1]);
    turnXY(second, a12);
    turnXY(second, a13);
    for (Cartesian& v : velocities) turnXY(second, v);
    // The last turn is about x, so a12 stays where it is while a13 loses its z component.
    const Rotation third = rotation(a13[2], a13[1]);
    turnYZ(third, a13);
    for (Cartesian& v : velocities) turnYZ(third, v);
}

// Starting velocities, one record of three numbers per atom, into the frame
// of the internal coordinates; stored in path.pathPoints.
void readVelocities(ReactionPath& path, JobIo& io, const GeometryTable& geometry) {
    if (geometry.inputWasInternal) {
        stopWithError(io.report(), formatRecords("(A)", {" COORDINATES MUST BE CARTESIAN WHEN VELOCITYVECTOR IS USED."}));
    }
    std::vector<Cartesian> velocities;
    velocities.reserve(geometry.atoms.size());
    std::string record;
    // One record is needed for each entry of the table, dummy atoms and translation vectors
    // included.
    for (int i = 0; i < geometry.atomCount(); ++i) {
        // A missing record is as wrong as a short one.
        const std::vector<double> values = io.deck.readRecord(record) ? splitNumbers(record) : std::vector<double>{};
        if (values.size() != 3) {
            stopWithError(io.report(), formatRecords("(/,10X,A)", {"  THERE MUST BE EXACTLY THREE VELOCITY DATA PER LINE"}));
        }
        velocities.push_back({values[0], values[1], values[2]});
    }
    const auto& p = geometry.atoms;
    auto difference = [&](std::size_t to) {
        // A missing atom gives a zero vector. With two atoms a13 is therefore zero and the third
        // rotation changes nothing.
        if (to >= p.size()) return Cartesian{0.0, 0.0, 0.0};
        return Cartesian{p[to].coordinates[0] - p[0].coordinates[0], p[to].coordinates[1] - p[0].coordinates[1],
                         p[to].coordinates[2] - p[0].coordinates[2]};
    };
    rotateVelocities(difference(1), difference(2), velocities);
    path.pathPoints.clear();
    // Stored flat as x, y, z for atom 1, then atom 2 and so on, replacing earlier contents.
    for (const Cartesian& v : velocities) path.pathPoints.insert(path.pathPoints.end(), v.begin(), v.end());
}

// Flags on the coordinates that atoms 1-3 do not have are cleared.
void clearImpossibleFlags(std::ostream& report, GeometryTable& geometry) {
    bool cleared = false;
    auto clear = [&](int atom, int slot) {
        // Atoms the deck does not have are skipped, so the fixed list of calls below also works
        // for one or two atoms.
        if (atom > geometry.atomCount()) return;
        CoordinateFlag& f = geometry.atom(atom).flags[static_cast<std::size_t>(slot - 1)];
        if (f != CoordinateFlag::fixed) cleared = true;
        f = CoordinateFlag::fixed;
    };
    clear(1, 1);
    clear(1, 2);
    clear(1, 3);
    clear(2, 2);
    clear(2, 3);
    clear(3, 3);
    if (cleared) {
        writeRecords(report, "(/,/,10X,' AN UNOPTIMIZABLE GEOMETRIC PARAMETER HAS',/,10X,"
                             "' BEEN MARKED FOR OPTIMIZATION. THIS IS A NON-FATAL ','ERROR')");
    }
}

// Internal coordinates leave atom 1's three values, atom 2's angle and
// dihedral and atom 3's dihedral unused, so a deck of fewer than four atoms
// that names no reference atom and puts a number in one of those places can
// only be Cartesian.
bool fewAtomsCanOnlyBeCartesian(const GeometryTable& geometry) {
    const int n = geometry.atomCount();
    if (n == 0 || n >= 4) return false;
    for (const GeometryAtom& a : geometry.atoms) {
        if (a.referenceAtoms != std::array<int, 3>{0, 0, 0}) return false;
    }
    // Atom and slot both count from 1. A deck with 0.74 as the third value of atom 2 is Cartesian,
    // but with 0.74 as its first value and no other number it is read as a bond length, which
    // describes the same molecule.
    auto nonZero = [&](int atom, int slot) {
        return atom <= n && geometry.atom(atom).coordinates[static_cast<std::size_t>(slot - 1)] != 0.0;
    };
    return nonZero(1, 1) || nonZero(1, 2) || nonZero(1, 3) || nonZero(2, 2) || nonZero(2, 3) || nonZero(3, 3);
}

}  // namespace

void readGeometry(JobSetup& setup, CalculationState& state, JobIo& io, GeometryTable& geometry) {
    geometry = GeometryTable{};
    // In these runs a flag word is a letter, and only one beginning with T marks the coordinate;
    // the number form is not read.
    const bool letterFlags = setup.settings.drcAnywhere || setup.settings.ircAnywhere;
    std::ostream& report = io.report();
    std::string record;
    while (io.deck.readRecord(record)) {
        normalise(record);
        // This test also guarantees that word 0 exists for the call below. The geometry ends at a
        // blank record, at element 0 or at the end of the deck.
        if (isBlank(record)) break;
        const Words words{record, wordStarts(record)};
        const ElementWord element = readElementWord(report, words.text(0), geometry);
        if (!element.element) break;

        GeometryAtom atom;
        atom.element = *element.element;
        const int number = geometry.atomCount() + 1;
        // Dummy atoms get no mass, so atomicMass can be shorter than atoms and must be indexed by
        // a count that leaves them out. Translation vectors do get an entry.
        if (atom.element != dummyElement) {
            if (element.isotopicMass) {
                writeRecords(report, "(' FOR ATOM',I4,'  ISOTOPIC MASS:',F15.5)", {number, *element.isotopicMass});
                geometry.atomicMass.push_back(*element.isotopicMass);
            } else {
                geometry.atomicMass.push_back(setup.parameters.atomicMassTable[static_cast<std::size_t>(atom.element)]);
            }
        }
        for (std::size_t s = 0; s < 3; ++s) {
            // Values are words 1, 3 and 5, flags 2, 4 and 6, and reference atoms 7, 8 and 9,
            // counting the element as word 0.
            atom.coordinates[s] = words.number(1 + 2 * s);
            const std::size_t flagWord = 2 + 2 * s;
            if (letterFlags) {
                const bool marked = words.present(flagWord) && words.text(flagWord)[0] == 'T';
                atom.flags[s] = marked ? CoordinateFlag::optimise : CoordinateFlag::fixed;
            } else {
                atom.flags[s] = flagFromNumber(deckInteger(words.number(flagWord)));
            }
            atom.referenceAtoms[s] = deckInteger(words.number(7 + s));
        }
        for (std::size_t s = 0; s < 3; ++s) {
            if (std::isfinite(atom.coordinates[s])) continue;
            stopWithDump(report,
                         formatRecords("('  GEOMETRY VALUE',I2,' OF ATOM',I4,' IS NOT A FINITE NUMBER')",
                                       {static_cast<int>(s + 1), number}),
                         geometry);
        }
        if (letterFlags && number == 1 && atom.flags[0] == CoordinateFlag::optimise) {
            writeRecords(report, "(A)", {" IN DRC MONITOR POTENTIAL ENERGY TURNING POINTS"});
        }
        geometry.atoms.push_back(atom);
    }

    const int n = geometry.atomCount();
    // Must run before the next line gives atom 2 a reference atom, because a named reference atom
    // rules out the Cartesian reading.
    const bool smallCartesian = fewAtomsCanOnlyBeCartesian(geometry);
    if (n >= 2) geometry.atom(2).referenceAtoms[0] = 1;
    if (n < 4) {
        geometry.inputWasInternal = !smallCartesian;
        // A second value under 10 is a very small angle in degrees and could equally be a
        // Cartesian y, so the assumption is reported.
        if (geometry.inputWasInternal && n == 3 && geometry.atom(3).coordinates[1] < 10.0) {
            writeRecords(report, "(/,/,10X,' WARNING: INTERNAL COORDINATES ARE ASSUMED -',/,10X,"
                                 "' FOR THREE-ATOM SYSTEMS ',/,/)");
        }
    } else {
        geometry.inputWasInternal = geometry.atom(4).referenceAtoms[0] != 0;
    }

    // Needs inputWasInternal to be settled and the Cartesian values still in place, since the
    // conversion below replaces them.
    if (setup.settings.velocities) readVelocities(setup.path, io, geometry);

    setup.deckPositions.clear();
    if (geometry.inputWasInternal) {
        if (!letterFlags) clearImpossibleFlags(report, geometry);
    } else {
        // Keeps the typed positions of the real atoms before they are overwritten; for internal
        // input the list stays empty.
        for (const GeometryAtom& a : geometry.atoms)
            if (a.element != dummyElement && a.element != translationVectorElement)
                setup.deckPositions.push_back(a.coordinates);
        // Unlike deckPositions, this copy holds every entry, because the conversion expects one
        // position per atom of the table.
        std::vector<Cartesian> positions;
        positions.reserve(geometry.atoms.size());
        for (const GeometryAtom& a : geometry.atoms) positions.push_back(a.coordinates);
        cartesianToInternal(state, positions, geometry, degreesPerRadian);
    }
    geometry.cartesian = false;
    // Atom 3 without references is bonded to atom 2, with its angle measured to atom 1.
    if (n >= 3 && geometry.atom(3).referenceAtoms[0] == 0) {
        geometry.atom(3).referenceAtoms[0] = 2;
        geometry.atom(3).referenceAtoms[1] = 1;
    }
}

}  // namespace quorb
