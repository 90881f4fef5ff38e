#include "base/datetime.h"

#include <sys/time.h>

#include <cmath>
#include <ctime>

#include "base/exception.h"
#include "base/text.h"

namespace ko {

namespace {
// Days from 0000-03-01 style civil calendar (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

void civilFromDays(int64_t z, int32_t& y, int32_t& m, int32_t& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int32_t(doy - (153 * mp + 2) / 5 + 1);
    m = int32_t(mp < 10 ? mp + 3 : mp - 9);
    y = int32_t(yy + (m <= 2));
}

const int64_t kEpochOffset = daysFromCivil(1899, 12, 30);  // day 0 of TDateTime
// The day numbers of 1 January 1 and 31 December 9999.
constexpr double kFirstDateTime = -693593;
constexpr double kLastDateTime = 2958465;
}  // namespace

TDateTime now() {
    timeval tv;
    ::gettimeofday(&tv, nullptr);
    tm local;
    const time_t t = tv.tv_sec;
    ::localtime_r(&t, &local);
    TDateParts p;
    p.year = local.tm_year + 1900;
    p.month = local.tm_mon + 1;
    p.day = local.tm_mday;
    p.hour = local.tm_hour;
    p.minute = local.tm_min;
    p.second = local.tm_sec;
    p.msec = int32_t(tv.tv_usec / 1000);
    return encodeDateTime(p);
}

TDateTime encodeDateTime(const TDateParts& p) {
    const double days = double(daysFromCivil(p.year, unsigned(p.month), unsigned(p.day)) - kEpochOffset);
    const double time = (((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.msec) / 86400000.0;
    // Before day 0 the time of day still counts forward (as the class library has it).
    return days >= 0 ? days + time : days - time;
}

TDateParts decodeDateTime(TDateTime value) {
    // Days, milliseconds and years are taken as integers below; beyond the
    // calendar's years (and for NaN) they would not fit.
    if (!(value > kFirstDateTime - 1 && value < kLastDateTime + 1))
        throw Exception(types::format("Invalid date value %g: dates run from year 1 to 9999", value));
    TDateParts p;
    double days = std::trunc(value);
    double frac = std::fabs(value - days);
    int64_t ms = int64_t(std::llround(frac * 86400000.0));
    if (ms >= 86400000) {
        ms -= 86400000;
        days += value >= 0 ? 1 : -1;
    }
    civilFromDays(int64_t(days) + kEpochOffset, p.year, p.month, p.day);
    p.hour = int32_t(ms / 3600000);
    p.minute = int32_t(ms / 60000 % 60);
    p.second = int32_t(ms / 1000 % 60);
    p.msec = int32_t(ms % 1000);
    return p;
}

}  // namespace ko
