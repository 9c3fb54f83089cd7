/*
 * Checks date arithmetic, time formatting and conversion, a random generator and the clock,
 * against fixed values or against what python3 and the date command answer for the same input. For
 * zone-dependent checks the child process gets TZ in its own environment, while ScopedTz changes
 * it inside the test process, so both sides compute in the same zone. Oracle rows come back in
 * input order and are compared by index, after a size check that stops the test if the child's
 * output is short.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "DateFuncs.h"
#include "Oracle.h"

using namespace flowfn;

namespace {
// Switches the process's local time zone for one test.
class ScopedTz {
public:
    // Copies the old value before setenv, which may invalidate the pointer from getenv. The tzset
    // call makes the C library take up the new zone. TZ is shared by the whole process, so no
    // other thread should depend on local time meanwhile.
    explicit ScopedTz(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTz() {
        // A TZ that was unset is removed again rather than set to an empty string, which is a
        // different setting.
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

// Lord_Howe moves its clocks by 30 minutes, which catches code that assumes a whole-hour shift.
const char* const kZones[] = {"UTC", "Asia/Shanghai", "America/New_York", "Europe/London",
                              "Australia/Lord_Howe"};

// Returns the command's standard output, or an empty string if the pipe can't be opened; the exit
// status is ignored, so a failed command shows up as a mismatch in the caller.
std::string Shell(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}
}  // namespace

TEST(AfterDaysFn, CalendarEdges) {
    struct Case {
        int32_t date;
        int64_t days;
        int32_t want;
    } cases[] = {
        {20231231, 1, 20240101},  {20240301, -1, 20240229}, {20230301, -1, 20230228},
        {20240131, 30, 20240301}, {20000228, 1, 20000229},  {19000228, 1, 19000301},
        {20240229, 365, 20250228}, {20240101, -1, 20231231}, {20230231, 0, 20230231},
        // A day past its month's end is kept until the first step forward rolls it over ...
        {20230231, 1, 20230301},  {20230299, 1, 20230301},  {20230231, 2, 20230302},
        // ... and walks back one day per step.
        {20230231, -1, 20230230}, {20230231, -5, 20230226}, {20230100, -1, 20221231},
        {20230100, 1, 20230101},  {20230100, 0, 20230100},  {101, 1, 102},
    };
    for (const Case& c : cases) {
        auto r = AfterDaysDate(c.date, c.days, 0);
        ASSERT_TRUE(r) << c.date << " " << c.days;
        EXPECT_EQ(r->ymd, c.want) << c.date << " " << c.days;
        // Year 0 is left out because its text keeps zero padding that the number loses: "00102"
        // against 102.
        if (c.want >= 10000000) {
            EXPECT_EQ(r->text, std::to_string(c.want));
        }
    }
    auto y0 = AfterDaysDate(101, 0, 0);
    EXPECT_EQ(y0->text, "00101");  // "%d%02d%02d" of year 0
    // Months 13 and 0 are refused, unlike the impossible days 31 February and day 0 in the table.
    EXPECT_EQ(AfterDaysDate(20231301, 1, 0), std::nullopt);
    EXPECT_EQ(AfterDaysDate(20230001, 1, 0), std::nullopt);
    // INT32_MAX days is about 5.9 million years, while an int32_t YYYYMMDD ends in year 214748.
    EXPECT_EQ(AfterDaysDate(20230101, INT32_MAX, 0), std::nullopt);  // year past 32-bit YYYYMMDD
    auto far = AfterDaysDate(20230101, -INT64_C(2000000000), 0);
    EXPECT_EQ(far, std::nullopt);
}

TEST(AfterDaysFn, TodayIsTheLocalDate) {
    ScopedTz tz("Asia/Shanghai");
    std::time_t t = 1700000000;  // 2023-11-14 22:13:20 UTC, the 15th in Shanghai
    // A date of 0 or below stands for the local day of the third argument: 22:13:20 UTC plus 8
    // hours is 06:13:20 on the 15th.
    EXPECT_EQ(AfterDaysDate(0, 0, t)->ymd, 20231115);
    EXPECT_EQ(AfterDaysDate(-5, 1, t)->ymd, 20231116);
}

TEST(AfterDaysFn, MatchesPythonDatetime) {
    int32_t dates[] = {20240229, 19700101, 20001231, 18991231, 21000228, 16000301, 20230615};
    // 1461 days are four years with a leap day, 36524 a century without its leap day at the end,
    // and 146097 a full 400-year Gregorian cycle.
    int64_t steps[] = {1, -1, 59, -59, 366, -366, 1461, -146097, 1000000, 36524, -700000};
    std::vector<oracle::Row> rows;
    for (int32_t d : dates)
        for (int64_t s : steps) rows.push_back({std::to_string(d), std::to_string(s)});
    auto got = oracle::Run("python3", R"PY(
import datetime
for d, s in rows():
    d = int(d); s = int(s)
    try:
        r = datetime.date(d // 10000, d // 100 % 100, d % 100) + datetime.timedelta(days=s)
        out('%d%02d%02d' % (r.year, r.month, r.day))
    except OverflowError:
        out('-')
)PY", rows);
    ASSERT_EQ(got.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        if (got[i][0] == "-") continue;  // outside python's years 1 to 9999
        auto r = AfterDaysDate(std::stoi(rows[i][0]), std::stoll(rows[i][1]), 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->text, got[i][0]) << rows[i][0] << " + " << rows[i][1];
    }
}

TEST(DateStrFn, MatchesPythonStrftimeInSeveralZones) {
    // "%%T" must come out as a literal "%T", not as a percent sign followed by the time.
    const char* fmt = "%Y-%m-%d %T|%a %b %j %U %w|%Z %z|%I%p|%%T|%y %e %D";
    // Includes a time before 1970, the largest 32-bit second, and clock changes: 1710054000 is the
    // moment New York goes from 02:00 to 03:00, and 1711846800 is when London's summer time
    // starts.
    int64_t times[] = {0, 1700000000, -86400 * 365, 1710054000, 1710055800, 1711846800, 2147483647,
                       1696089600};
    for (const char* zone : kZones) {
        std::vector<oracle::Row> rows;
        for (int64_t t : times) rows.push_back({fmt, std::to_string(t)});
        auto got = oracle::Run("python3", R"PY(
import time
for f, t in rows():
    t = int(t)
    out(time.strftime(f.decode(), time.localtime(t)).encode(), time.strftime(f.decode(), time.gmtime(t)).encode())
)PY", rows, std::string("TZ=") + zone);
        ASSERT_EQ(got.size(), rows.size());
        // Constructed inside the loop, so each zone is undone before the next one is set.
        ScopedTz tz(zone);
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(FormatTime(fmt, times[i], false), got[i][0]) << zone << " " << times[i];
            EXPECT_EQ(FormatTime(fmt, times[i], true), got[i][1]) << zone << " " << times[i];
        }
    }
    EXPECT_EQ(FormatTime("%Y-%m-%d %T", 0, true), "1970-01-01 00:00:00");
}

TEST(DateStrFn, LongAndEmptyFormats) {
    std::string longFmt;
    for (int i = 0; i < 300; ++i) longFmt += "%Y-%m-%d ";
    auto s = FormatTime(longFmt, 0, true);
    ASSERT_TRUE(s);
    // Each 9-character piece expands to 11, ten for the date and one space, so the result is 3300
    // characters long.
    EXPECT_EQ(s->size(), 300u * 11);
    // strftime returns 0 both for an empty result and for a buffer that is too small, so an empty
    // format must not be taken for a failure.
    EXPECT_EQ(FormatTime("", 0, true), "");
    EXPECT_EQ(FormatTime("%p", 0, true), "AM");
    // The explicit length 5 keeps the embedded NUL in the string; formatting ends there and "%Y"
    // is not expanded.
    EXPECT_EQ(FormatTime(std::string("ab\0%Y", 5), 0, true), "ab");
}

TEST(MakeTimeFn, MatchesPythonMktime) {
    // Covers New York's skipped 02:30 and repeated 01:30, and fields that must carry over: 23:90
    // becomes 00:30 the next day, 30 February 2024 becomes 1 March, and hour -1 plus 86400 seconds
    // gives 23:00 on the same day.
    struct F {
        int y, mo, d, h, mi, s;
    } fields[] = {{2024, 3, 10, 2, 30, 0}, {2024, 3, 10, 12, 0, 0}, {2024, 11, 3, 1, 30, 0},
                  {2023, 12, 31, 23, 90, 0}, {1970, 1, 1, 0, 0, 0}, {2038, 1, 19, 3, 14, 7},
                  {2024, 2, 30, 0, 0, 0},  {2000, 1, 1, -1, 0, 86400}, {1969, 12, 31, 0, 0, 0}};
    for (const char* zone : kZones) {
        std::vector<oracle::Row> rows;
        for (const F& f : fields)
            rows.push_back({std::to_string(f.y), std::to_string(f.mo), std::to_string(f.d),
                            std::to_string(f.h), std::to_string(f.mi), std::to_string(f.s)});
        // Failures and results outside signed 32 bits both become -1, the value expected of
        // MakeLocalTime. The final -1 in the tuple lets mktime decide whether summer time applies.
        auto got = oracle::Run("python3", R"PY(
import time
for f in rows():
    v = [int(x) for x in f]
    try:
        t = int(time.mktime((v[0], v[1], v[2], v[3], v[4], v[5], 0, 0, -1)))
    except (OverflowError, ValueError):
        t = -1
    out(str(t if -2**31 <= t < 2**31 else -1))
)PY", rows, std::string("TZ=") + zone);
        ASSERT_EQ(got.size(), rows.size());
        ScopedTz tz(zone);
        for (size_t i = 0; i < rows.size(); ++i) {
            const F& f = fields[i];
            EXPECT_EQ(MakeLocalTime(f.y, f.mo, f.d, f.h, f.mi, f.s, 0), std::stoll(got[i][0]))
                << zone << " " << f.y << "-" << f.mo << "-" << f.d << " " << f.h << ":" << f.mi;
        }
    }
}

TEST(MakeTimeFn, MissingDateTakesToday) {
    ScopedTz tz("Europe/London");
    std::time_t now = 1700000000;  // 2023-11-14 22:13:20 in London (GMT)
    EXPECT_EQ(MakeLocalTime(0, 0, 0, 12, 0, 0, now), 1699963200);
    // Month 0 and day -3 count as missing, so the result is today's midnight: 1700000000 - 80000 =
    // 1699920000.
    EXPECT_EQ(MakeLocalTime(2023, 0, -3, 0, 0, 0, now), 1699920000);
    EXPECT_EQ(MakeLocalTime(2040, 1, 1, 0, 0, 0, now), -1);  // past 32-bit seconds
}

TEST(DatetimeFn, MatchesDateCommand) {
    for (const char* zone : kZones) {
        for (std::time_t t : {std::time_t(1700000000), std::time_t(1711846800), std::time_t(32703)}) {
            // "%-m" and "%-d" drop the leading zero to match "%d" below, and the newline that date
            // prints is matched by the "\n" in the snprintf format.
            std::string want = Shell(std::string("TZ=") + zone + " date -d @" + std::to_string(t) +
                                   " '+%Y %-m %-d %H%M%S %w'");
            ScopedTz tz(zone);
            DateParts p = LocalDateParts(t);
            char got[64];
            std::snprintf(got, sizeof got, "%d %d %d %s %d\n", p.year, p.month, p.day, p.hhmmss.c_str(),
                          p.weekday);
            EXPECT_EQ(got, want) << zone << " " << t;
        }
    }
    ScopedTz tz("UTC");
    DateParts p = LocalDateParts(32703);  // 1970-01-01 09:05:03
    EXPECT_EQ(p.hhmmss, "090503");
    EXPECT_EQ(p.Ymd(), 19700101);
    EXPECT_EQ(p.weekday, 4);
}

TEST(RandFn, PerThreadGenerator) {
    SeedRand(12345);
    std::vector<int32_t> a;
    for (int i = 0; i < 1000; ++i) a.push_back(NextRand());
    for (int32_t v : a) ASSERT_TRUE(v >= 0 && v <= 32767);
    // The first value is bits 16 to 30 of 12345 * 22695477 + 1 (mod 2^32).
    EXPECT_EQ(a[0], static_cast<int32_t>(((12345u * 22695477u + 1u) >> 16) & 0x7FFF));
    // Another thread has its own seed: seeding and drawing there leaves this thread's sequence.
    SeedRand(12345);
    std::vector<int32_t> b, c;
    std::thread other([&] {
        SeedRand(12345);
        for (int i = 0; i < 500; ++i) c.push_back(NextRand());
    });
    for (int i = 0; i < 500; ++i) b.push_back(NextRand());
    // c is written by the other thread, so it may be read only after this join. The remaining 500
    // draws then show that this thread's state was left alone.
    other.join();
    for (int i = 500; i < 1000; ++i) b.push_back(NextRand());
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::vector<int32_t>(a.begin(), a.begin() + 500), c);
    // A thread that never calls SeedRand starts from seed 1, so its first value is 22695478 >> 16
    // = 346.
    std::thread fresh([&] { c.assign(1, NextRand()); });
    fresh.join();
    EXPECT_EQ(c[0], static_cast<int32_t>(((1u * 22695477u + 1u) >> 16) & 0x7FFF));
}

TEST(ClockFn, TickAndSeconds) {
    int64_t now = std::time(nullptr);
    EXPECT_LE(std::llabs(NowSeconds() - now), 2);
    int32_t t0 = TickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Subtracting as unsigned keeps the difference right if the tick count wraps: from 2147483647
    // to -2147483648 is 1, where signed subtraction would overflow.
    int32_t d = static_cast<int32_t>(static_cast<uint32_t>(TickCount()) - static_cast<uint32_t>(t0));
    // The lower bound allows for a coarse tick under the 20 ms sleep, and the wide upper one for a
    // busy machine.
    EXPECT_GE(d, 15);
    EXPECT_LT(d, 5000);
}
