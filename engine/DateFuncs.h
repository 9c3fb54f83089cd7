// Clock, calendar and random-number algorithms behind the script's time functions. Times are
// seconds since 1970-01-01 00:00 UTC, dates YYYYMMDD integers; local time follows TZ.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace flowfn {

bool IsLeapYear(int64_t year);
// Days of month 1..12 in year; 0 for another month.
int MonthDays(int64_t year, int month);

// "Datetime(": the local date parts of t, the time as "hhmmss", weekday 0 (Sunday) to 6.
struct DateParts {
    int32_t year = 0, month = 0, day = 0, weekday = 0;
    std::string hhmmss;
    int32_t Ymd() const { return year * 10000 + month * 100 + day; }
};
DateParts LocalDateParts(std::time_t t);

// "AfterDaysDate(": the date `days` days after `date` (YYYYMMDD; 0 or less means the local
// date of `now`), stepping as a calendar does; a start day past its month's end is not
// corrected and rolls over at the first step forward. nullopt when the month is outside 1 to
// 12 or the result does not fit a 32-bit YYYYMMDD.
struct DateResult {
    int32_t ymd = 0;
    std::string text;  // "%d%02d%02d"
};
std::optional<DateResult> AfterDaysDate(int32_t date, int64_t days, std::time_t now);

// "GetDateStr(": t formatted with the strftime conversions (C locale), as UTC or local time;
// formats of any length. nullopt when the time cannot be broken down.
std::optional<std::string> FormatTime(std::string_view format, int64_t t, bool utc);

// "MakeTime(": local fields to seconds since 1970; year, month or day <= 0 take today's (from
// `now`); hour, minute and second are normalised. -1 when not representable in 32 bits.
int32_t MakeLocalTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                      int32_t second, std::time_t now);

// "Time(": the current time in 32-bit seconds. "GetTick(": milliseconds since boot, wrapping.
int32_t NowSeconds();
int32_t TickCount();

// "Rand(": 0..32767 from the calling thread's linear congruential generator
// (seed = seed * 22695477 + 1, value = bits 16 to 30). Each thread starts with seed 1.
void SeedRand(uint32_t seed);
int32_t NextRand();

}  // namespace flowfn
