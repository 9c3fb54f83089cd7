/*
 * Converts between calendar dates, YYYYMMDD integers and seconds since 1970, and draws
 * pseudo-random numbers. Date stepping maps a date to a day number, adds the days and maps it
 * back, while broken-down times and formatting go through the C library. Callers pass the current
 * time in where today's date may fill a gap. Failures come back as nullopt, -1 or zeroed parts.
 */
#include "DateFuncs.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <locale.h>
#include <vector>

#include "Clock.h"

namespace flowfn {

namespace {
// Day number of a proleptic Gregorian date, 0 for 1970-01-01.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // The year is counted from March so that a leap day falls at its end: 2024-02-29 belongs to
    // year 2023 here.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted first to get the floor: -1
    // gives era -1 and year 399 of it.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // Day within the March-based year; April 1 has month index 1, so 155 / 5 gives 31, the length
    // of March.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

bool LocalTm(std::time_t t, std::tm& tm) { return localtime_r(&t, &tm) != nullptr; }

locale_t CLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}

thread_local uint32_t t_seed = 1;
}  // namespace

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int MonthDays(int64_t year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

DateParts LocalDateParts(std::time_t t) {
    DateParts p;
    std::tm tm{};
    if (!LocalTm(t, tm)) return p;
    p.year = tm.tm_year + 1900;
    p.month = tm.tm_mon + 1;
    p.day = tm.tm_mday;
    p.weekday = tm.tm_wday;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    p.hhmmss = buf;
    return p;
}

std::optional<DateResult> AfterDaysDate(int32_t date, int64_t days, std::time_t now) {
    int64_t y;
    int m, d;
    if (date > 0) {
        y = date / 10000;
        m = date / 100 % 100;
        d = date % 100;
    } else {
        DateParts today = LocalDateParts(now);
        y = today.year;
        m = today.month;
        d = today.day;
    }
    if (m < 1 || m > 12) return std::nullopt;
    // A day outside its month is walked step by step until it is a real date; from there the
    // rest of the steps is plain day arithmetic.
    if (days > 0 && (d < 1 || d > MonthDays(y, m))) {
        // 20230231 plus 1 raises the day to 32, past February's 28, and so lands on 20230301.
        if (++d > MonthDays(y, m)) {
            d = 1;
            if (++m > 12) m = 1, ++y;
        }
        --days;
    } else if (days < 0 && d > MonthDays(y, m)) {
        // Going back, surplus days are used up first: 20230231 minus 5 spends 3 steps reaching the
        // 28th and leaves 2, giving 20230226.
        int64_t k = std::min<int64_t>(-days, d - MonthDays(y, m));
        d -= static_cast<int>(k);
        days += k;
    } else if (days < 0 && d < 1) {
        if (--m < 1) m = 12, --y;
        d = MonthDays(y, m);
        ++days;
    }
    // With no steps left the date is kept as it stands, so 20230231 plus 0 returns 20230231.
    if (days != 0) CivilFromDays(DaysFromCivil(y, m, d) + days, y, m, d);
    int64_t ymd = y * 10000 + m * 100 + d;
    if (ymd < INT32_MIN || ymd > INT32_MAX) return std::nullopt;
    DateResult r;
    r.ymd = static_cast<int32_t>(ymd);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld%02d%02d", static_cast<long long>(y), m, d);
    r.text = buf;
    return r;
}

std::optional<std::string> FormatTime(std::string_view format, int64_t t, bool utc) {
    std::tm tm{};
    std::time_t tt = static_cast<std::time_t>(t);
    if (!(utc ? gmtime_r(&tt, &tm) : localtime_r(&tt, &tm))) return std::nullopt;
    std::string fmt(format.substr(0, format.find('\0')));
    if (fmt.empty()) return std::string();
    // strftime gives 0 both for a result that does not fit and for an empty one; no conversion
    // writes more than a few dozen bytes, so a buffer far above that ends the search.
    size_t limit = 4096 + fmt.size() * 256;
    for (size_t size = 512 + fmt.size() * 4;; size *= 2) {
        std::vector<char> buf(size);
        size_t n = strftime_l(buf.data(), buf.size(), fmt.c_str(), &tm, CLocale());
        if (n > 0) return std::string(buf.data(), n);
        // For a 10-byte format the limit is 6656, so sizes 552 up to 8832 are tried before the
        // result is taken as empty.
        if (size > limit) return std::string();
    }
}

int32_t MakeLocalTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                      int32_t second, std::time_t now) {
    DateParts today = LocalDateParts(now);
    std::tm tm{};
    tm.tm_year = (year > 0 ? year : today.year) - 1900;
    tm.tm_mon = (month > 0 ? month : today.month) - 1;
    tm.tm_mday = day > 0 ? day : today.day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative flag makes mktime work out itself whether daylight saving time applies.
    tm.tm_isdst = -1;
    std::time_t t = mktime(&tm);
    if (t == static_cast<std::time_t>(-1) || t < INT32_MIN || t > INT32_MAX) return -1;
    return static_cast<int32_t>(t);
}

int32_t NowSeconds() { return static_cast<int32_t>(std::time(nullptr)); }

int32_t TickCount() { return static_cast<int32_t>(plat::GetTickCount()); }

void SeedRand(uint32_t seed) { t_seed = seed; }

int32_t NextRand() {
    // Unsigned wrap-around is the generator's modulus of 2^32; from seed 1 the state becomes
    // 22695478 and the first value 346.
    t_seed = t_seed * 22695477u + 1u;
    return static_cast<int32_t>((t_seed >> 16) & 0x7FFF);
}

}  // namespace flowfn
