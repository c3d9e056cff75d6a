/*
 * Splits a number of seconds into whole days, hours, minutes and a remainder, and writes one
 * record that starts at the largest unit above zero. Smaller units are still printed when they are
 * zero.
 */
#include "common/computation_time.h"

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string_view>

#include "common/output_layout.h"

namespace quorb {

namespace {

constexpr std::string_view daysLayout =
    "(10X,'COMPUTATION TIME = ',I2,1X,'DAYS',2X,I2,1X,'HOURS',1X,I2,1X,'MINUTES AND',1X,F7.3,1X,'SECONDS')";
constexpr std::string_view oneDayLayout =
    "(10X,'COMPUTATION TIME = ',I2,1X,'DAY',2X,I2,1X,'HOURS',1X,I2,1X,'MINUTES AND',1X,F7.3,1X,'SECONDS')";
constexpr std::string_view hoursLayout =
    "(10X,'COMPUTATION TIME = ',I2,1X,'HOURS',1X,I2,1X,'MINUTES AND',1X,F7.3,1X,'SECONDS')";
constexpr std::string_view minutesLayout = "(10X,'COMPUTATION TIME = ',I2,1X,'MINUTES AND',1X,F7.3,1X,'SECONDS')";
constexpr std::string_view secondsLayout = "(10X,'COMPUTATION TIME = ',F7.3,1X,'SECONDS')";

// A whole number for an I field; values beyond any field print as asterisks anyway.
std::int64_t wholeNumber(double x) {
    // The negated comparison is also true for NaN, which would make the cast below undefined; NaN
    // comes out as the positive limit.
    if (!(std::abs(x) < 1.0e15)) return x < 0 ? -1000000000000000 : 1000000000000000;
    return static_cast<std::int64_t>(x);
}

}  // namespace

void printComputationTime(std::ostream& out, double seconds) {
    // Each step passes the fraction left by the previous unit down to the next: 93784.5 seconds
    // give 1 day, 2 hours, 3 minutes and a rest of 4.5.
    const double inDays = seconds / 86400.0;
    const double days = std::trunc(inDays);
    const double inHours = (inDays - days) * 24.0;
    const double hours = std::trunc(inHours);
    const double inMinutes = (inHours - hours) * 60.0;
    const double minutes = std::trunc(inMinutes);
    const double rest = (inMinutes - minutes) * 60.0;
    const auto d = wholeNumber(days), h = wholeNumber(hours), m = wholeNumber(minutes);
    // The values in each list must match the fields of its layout in number and order.
    if (d > 1) {
        writeRecords(out, daysLayout, {d, h, m, rest});
    } else if (d == 1) {
        writeRecords(out, oneDayLayout, {d, h, m, rest});
    } else if (h > 0) {
        writeRecords(out, hoursLayout, {h, m, rest});
    } else if (m > 0) {
        writeRecords(out, minutesLayout, {m, rest});
    } else {
        writeRecords(out, secondsLayout, {rest});
    }
}

}  // namespace quorb
