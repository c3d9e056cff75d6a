/*
 * Turns rotational constants, vibrational frequencies and the molecular weight into enthalpy, heat
 * capacity and entropy at a series of temperatures, and prints them as a table. The temperature
 * range is settled first, then each row is computed independently from the same input. A separate
 * row at 298 K supplies the enthalpy from which the heats of formation are shifted, so it is
 * needed even when the range does not include 298 K.
 */
#include "vib/thermodynamic_properties.h"

#include <cmath>
#include <cstddef>

#include "common/job_setup.h"
#include "common/output_layout.h"

namespace quorb {

namespace {

// The constants of the table, cgs.
constexpr double R = 1.98726;                 // cal/(K mol)
constexpr double planck = 6.626e-27;          // erg s
constexpr double lightSpeed = 2.99776e10;     // cm/s
constexpr double boltzmann = 1.3807e-16;      // erg/K
// This is the product of planck and lightSpeed written out, and dividing it by boltzmann gives
// secondRadiation. The formulas below mix the single constants with these derived ones, so all
// must be changed together.
constexpr double planckTimesLight = 1.986315776e-16;  // erg cm
constexpr double secondRadiation = 1.4386295183602522;  // h c / k, cm K
constexpr double atomicMassUnit = 1.6606e-24;  // g
constexpr double standardPressure = 1.01325e6;  // dyn/cm^2
constexpr double pi = 3.14159;
constexpr double twoPi = 6.28318;
constexpr int referenceTemperature = 298;
constexpr int lowestTemperature = 100;

constexpr std::string_view lowStartLayout =
    "(/,/,10X,'TEMPERATURE RANGE STARTS TOO LOW,',' LOWER BOUND IS RESET TO 100K')";
constexpr std::string_view linearLayout = "(/,/,10X,'MOLECULE IS LINEAR')";
constexpr std::string_view notLinearLayout = "(/,/,10X,'MOLECULE IS NOT LINEAR')";
constexpr std::string_view genuineLayout = "(/,10X,'THERE ARE',I3,' GENUINE VIBRATIONS IN THIS ','SYSTEM')";
constexpr std::string_view limitedLayout =
    "(10X,'THIS THERMODYNAMICS CALCULATION IS LIMITED TO',/,10X,'MOLECULES WHICH HAVE NO INTERNAL ROTATIONS',/,/)";
constexpr std::string_view calculatedLayout = "(/,/,20X,'CALCULATED THERMODYNAMIC PROPERTIES')";
constexpr std::string_view starLayout = "(42X,'*')";
constexpr std::string_view columnsLayout =
    "('   TEMP. (K)   PARTITION FUNCTION   H.O.F.','    ENTHALPY   HEAT CAPACITY  ENTROPY')";
constexpr std::string_view unitsLayout =
    "('                                    KCAL/MOL','   CAL/MOLE    CAL/K/MOL   CAL/K/MOL',/)";
constexpr std::string_view vibrationLayout = "(/,I7,'  VIB.',G18.4,13X,3F11.5)";
constexpr std::string_view rotationLayout = "(7X,'  ROT.',G13.3,16X,3F11.3)";
constexpr std::string_view internalLayout = "(7X,'  INT.',G13.3,16X,3F11.3)";
constexpr std::string_view translationLayout = "(7X,'  TRA.',G13.3,16X,3F11.3)";
constexpr std::string_view totalLayout = "(7X,'  TOT.',13X,F17.3,F11.4,2F11.4)";
constexpr std::string_view noteLayout =
    "(/,3X,' * NOTE: HEATS OF FORMATION ARE RELATIVE TO THE',/,12X,' ELEMENTS IN THEIR STANDARD STATE AT 298K')";

// The step a range is split into when none is given: about twenty steps,
// rounded to 1, 2, 5, 10, 20, 50 or 100.
int automaticStep(int lower, int upper) {
    // From 200 to 1000 K the raw step is 800 / 20 = 40, which becomes 20 and gives 41 rows. A
    // range under 20 K gives 0, raised to 1 because the step is later a divisor. Raw values of
    // exactly 1, 20, 50 and 100 match no branch and stay as they are.
    int s = (upper - lower) / 20;
    if (s == 0) s = 1;
    if (s >= 2 && s <= 4) s = 2;
    else if (s >= 5 && s <= 9) s = 5;
    else if (s >= 10 && s <= 19) s = 10;
    else if (s >= 21 && s <= 49) s = 20;
    else if (s >= 51 && s <= 99) s = 50;
    else if (s > 100) s = 100;
    return s;
}

}  // namespace

TemperatureRange temperatureRange(const std::optional<ThermoTemperatureWords>& words) {
    TemperatureRange t;
    if (!words) return t;
    // Fractions of a kelvin are cut off, not rounded.
    t.lower = static_cast<int>(words->lower);
    if (t.lower < lowestTemperature) {
        t.lower = lowestTemperature;
        t.lowerRaised = true;
    }
    // The default width is counted from the lower bound after any raising, so a request for 50 K
    // alone runs from 100 to 300 K.
    if (!words->upper) {
        t.upper = t.lower + 200;
        t.step = 10;
        return t;
    }
    t.upper = static_cast<int>(*words->upper);
    // With the bounds in the wrong order the upper one is replaced, and a step given with them is
    // ignored. Equal bounds are accepted and give a single row.
    if (t.upper < t.lower) {
        t.upper = t.lower + 200;
        t.step = 10;
    } else if (!words->step) {
        t.step = automaticStep(t.lower, t.upper);
    } else {
        // A step of 0.5 is cut to 0, and the floor of 1 keeps it and negative steps out of the row
        // count's division.
        t.step = std::max(static_cast<int>(*words->step), 1);
    }
    return t;
}

// Works in cgs units for the partition functions and in cal/mol for the rest. The temperature must
// be above zero, and so must the size of each frequency, since 1 - e is a divisor and the argument
// of a logarithm.
ThermoRow thermoRowAt(const ThermoInput& in, int temperatureK) {
    ThermoRow row;
    row.temperatureK = temperatureK;
    const double T = temperatureK;
    const double c2 = secondRadiation / T;
    const double sigma = in.symmetryNumber;

    double q = 1.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (double frequency : in.frequencies) {
        const double nu = std::abs(frequency);
        // The Boltzmann factor of one quantum: 1000 cm^-1 at 298 K gives e = 0.0080, so this mode
        // multiplies q by only 1.008. Energies are counted from the lowest vibrational level, so
        // no zero-point energy enters the sums.
        const double e = std::exp(-c2 * nu);
        q /= 1.0 - e;
        s1 += nu * e / (1.0 - e);
        s2 += nu * nu * e / ((1.0 - e) * (1.0 - e));
        s3 += std::log(1.0 - e);
    }
    ThermoContribution& vib = row.vibration;
    vib.partitionFunction = q;
    vib.enthalpy = s1 * R * planck * lightSpeed / boltzmann;
    vib.heatCapacity = R * c2 * c2 * s2;
    vib.entropy = R * c2 * s1 - R * s3;

    ThermoContribution& rot = row.rotation;
    const auto& B = in.rotationalConstants;
    // A linear molecule has two rotational degrees of freedom, hence R * T, and only its first
    // constant is used. Its last constant is 0, which would make the product P in the other branch
    // a zero divisor.
    if (in.linear) {
        // With B = 1 cm^-1 at 298 K and a symmetry number of 1 this is about 207; a symmetry
        // number of 2 halves it.
        rot.partitionFunction = 1.0 / (c2 * B[0] * sigma);
        rot.enthalpy = R * T;
        rot.heatCapacity = R;
        rot.entropy = R * std::log(T * boltzmann / (B[0] * planckTimesLight * sigma)) + R;
    } else {
        const double P = B[0] * B[1] * B[2];
        rot.partitionFunction = std::sqrt(pi / (c2 * c2 * c2 * P)) / sigma;
        rot.enthalpy = 3.0 * R * 0.5 * T;
        rot.heatCapacity = 1.5 * R;
        // This is R * (ln q + 3/2) with the logarithm of the partition function written out term
        // by term.
        rot.entropy = 0.5 * R * (std::log(pi / P) + 3.0 * std::log(T * boltzmann / planckTimesLight) -
                                 2.0 * std::log(sigma) + 3.0);
    }
    ThermoContribution& internal = row.internal;
    // Partition functions of independent motions multiply, while their enthalpies, heat capacities
    // and entropies add.
    internal.partitionFunction = vib.partitionFunction * rot.partitionFunction;
    internal.enthalpy = vib.enthalpy + rot.enthalpy;
    internal.heatCapacity = vib.heatCapacity + rot.heatCapacity;
    internal.entropy = vib.entropy + rot.entropy;

    ThermoContribution& tra = row.translation;
    const double root = std::sqrt(in.molecularWeight * twoPi * T * boltzmann * atomicMassUnit) / planck;
    // No volume is included, so this is a value per cm^3; the entropy below brings in the volume
    // per molecule as k T / p.
    tra.partitionFunction = root * root * root;
    // The 5/2 is 3/2 for the motion plus 1 for the p V term, so the totals are enthalpies and heat
    // capacities at constant pressure.
    tra.enthalpy = 5.0 * R * 0.5 * T;
    tra.heatCapacity = 2.5 * R;
    // Sackur-Tetrode at one atmosphere, from the same partition function.
    tra.entropy = R * (std::log(tra.partitionFunction * boltzmann * T / standardPressure) + 2.5);

    row.total.enthalpy = tra.enthalpy + internal.enthalpy;
    row.total.heatCapacity = internal.heatCapacity + tra.heatCapacity;
    row.total.entropy = tra.entropy + internal.entropy;
    return row;
}

ThermoTable thermodynamicProperties(const JobSetup& setup, std::ostream& out, const ThermoInput& in) {
    const TemperatureRange range = temperatureRange(setup.settings.thermoTemperatures);
    if (range.lowerRaised) writeRecords(out, lowStartLayout);
    writeRecords(out, "(/,/,A)", {setup.secondTitle});
    writeRecords(out, "(A)", {setup.firstTitle});
    writeRecords(out, in.linear ? linearLayout : notLinearLayout);
    writeRecords(out, genuineLayout, {static_cast<int>(in.frequencies.size())});
    writeRecords(out, limitedLayout);
    writeRecords(out, calculatedLayout);
    writeRecords(out, starLayout);
    writeRecords(out, columnsLayout);
    writeRecords(out, unitsLayout);

    ThermoTable table;
    table.linear = in.linear;
    table.symmetryNumber = in.symmetryNumber;
    table.vibrationsUsed = static_cast<int>(in.frequencies.size());
    const double reference = thermoRowAt(in, referenceTemperature).total.enthalpy;
    // Both ends count when the step fits: 200 to 400 by 10 gives 210 / 10 = 21 rows. Otherwise the
    // last row stays below the upper bound, as 100 to 250 by 100 gives rows at 100 and 200 K.
    const int m = (range.upper - range.lower + range.step) / range.step;
    for (int k = 1; k <= m; ++k) {
        ThermoRow row = thermoRowAt(in, range.lower + (k - 1) * range.step);
        // The enthalpies are in cal/mol and the heat of formation in kcal/mol, hence the 1000. At
        // 298 K the difference is zero and the input value comes back unchanged.
        row.heatOfFormation = in.heatOfFormation + (row.total.enthalpy - reference) / 1000.0;
        const ThermoContribution &v = row.vibration, &r = row.rotation, &i = row.internal, &t = row.translation;
        writeRecords(out, vibrationLayout, {row.temperatureK, v.partitionFunction, v.enthalpy, v.heatCapacity, v.entropy});
        writeRecords(out, rotationLayout, {r.partitionFunction, r.enthalpy, r.heatCapacity, r.entropy});
        writeRecords(out, internalLayout, {i.partitionFunction, i.enthalpy, i.heatCapacity, i.entropy});
        writeRecords(out, translationLayout, {t.partitionFunction, t.enthalpy, t.heatCapacity, t.entropy});
        writeRecords(out, totalLayout,
                     {row.heatOfFormation, row.total.enthalpy, row.total.heatCapacity, row.total.entropy});
        table.rows.push_back(row);
    }
    writeRecords(out, noteLayout);
    return table;
}

}  // namespace quorb
