// The class library's date-time value: a double counting days since
// 30 December 1899, the fraction being the time of day (local time).
#pragma once

#include <cstdint>

namespace ko {

using TDateTime = double;

struct TDateParts {
    int32_t year = 1899, month = 12, day = 30;
    int32_t hour = 0, minute = 0, second = 0, msec = 0;
};

TDateTime now();
TDateTime encodeDateTime(const TDateParts& parts);
// Raises Exception for a value outside the years 1 to 9999 (and NaN).
TDateParts decodeDateTime(TDateTime value);

}  // namespace ko
