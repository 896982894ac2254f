#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace Vorpex {

// A calendar date and time of day, field by field.
struct SystemTime {
  uint16_t Year = 0;
  uint16_t Month = 0;      // 1 to 12
  uint16_t DayOfWeek = 0;  // 0 = Sunday
  uint16_t Day = 0;        // 1 to 31
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint16_t Milliseconds = 0;
};

// The local time (localtime_r) of a moment given as seconds and milliseconds
// since the epoch; all fields 0 when it has no local time.
SystemTime LocalSystemTime(std::time_t seconds, uint16_t milliseconds);
// The local time now.
SystemTime LocalSystemTimeNow();

// "YYYY-MM-DDThh:mm:ss": the year unpadded, the other fields as two digits.
// The fields are checked first (year 1601 to 30827, month 1 to 12, day below
// 32, hour at most 23, minute and second below 60, milliseconds below 1000);
// when any check fails the result is the text "YYYY-MM-DDThh:mm:ss" itself.
std::wstring FormatIsoDateTime(const SystemTime& time);

}  // namespace Vorpex
