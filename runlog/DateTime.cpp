/*
 * Turns a moment into local calendar fields and formats such fields as text. A failed conversion
 * gives all-zero fields, which FormatIsoDateTime rejects because of year 0 and answers with its
 * placeholder text.
 */
#include "runlog/DateTime.h"

#include <chrono>
#include <cstdio>

namespace Vorpex {

SystemTime LocalSystemTime(std::time_t seconds, uint16_t milliseconds) {
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  SystemTime time;
  // std::tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 become 2024 and
  // 1.
  time.Year = static_cast<uint16_t>(local.tm_year + 1900);
  time.Month = static_cast<uint16_t>(local.tm_mon + 1);
  time.DayOfWeek = static_cast<uint16_t>(local.tm_wday);
  time.Day = static_cast<uint16_t>(local.tm_mday);
  time.Hour = static_cast<uint16_t>(local.tm_hour);
  time.Minute = static_cast<uint16_t>(local.tm_min);
  time.Second = static_cast<uint16_t>(local.tm_sec);
  time.Milliseconds = milliseconds;
  return time;
}

SystemTime LocalSystemTimeNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  // Both parts come from one clock reading, so they belong together: 1700000000123 splits into
  // 1700000000 s and 123 ms.
  const auto sinceEpoch = duration_cast<milliseconds>(now.time_since_epoch()).count();
  return LocalSystemTime(static_cast<std::time_t>(sinceEpoch / 1000),
                         static_cast<uint16_t>(sinceEpoch % 1000));
}

std::wstring FormatIsoDateTime(const SystemTime& time) {
  const bool valid = time.Year >= 1601 && time.Year <= 30827 && time.Month >= 1 &&
                     time.Month <= 12 && time.Day < 32 && time.Hour <= 23 && time.Minute < 60 &&
                     time.Second < 60 && time.Milliseconds < 1000;
  if (!valid) return L"YYYY-MM-DDThh:mm:ss";
  wchar_t text[32];
  // swprintf takes the size in characters, not bytes. A five-digit year makes 20 characters, which
  // fit with the terminator.
  std::swprintf(text, sizeof text / sizeof text[0], L"%u-%02u-%02uT%02u:%02u:%02u",
                unsigned{time.Year}, unsigned{time.Month}, unsigned{time.Day},
                unsigned{time.Hour}, unsigned{time.Minute}, unsigned{time.Second});
  return text;
}

}  // namespace Vorpex
