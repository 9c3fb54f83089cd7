/*
 * Measures load as process CPU time over wall time since the previous call. The last readings are
 * globals, so all callers share one measuring interval.
 */
#include "CpuLoad.h"

#include "Clock.h"

#include <ctime>
#include <mutex>
#include <unistd.h>

namespace plat {

namespace {
std::mutex g_mu;
std::function<int()> g_src;
int64_t g_lastWallUs = 0;
int64_t g_lastCpuUs = 0;

int64_t ProcessCpuUs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int RealLoad() {
    int64_t wall = NowUs(), cpu = ProcessCpuUs();
    int64_t dw = wall - g_lastWallUs, dc = cpu - g_lastCpuUs;
    // Zero marks that there is no earlier reading; the first call only sets the baseline and
    // returns 0.
    bool first = g_lastWallUs == 0;
    g_lastWallUs = wall;
    g_lastCpuUs = cpu;
    if (first || dw <= 0) return 0;
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (cores < 1) cores = 1;
    // 500000 us of CPU in 1000000 us on 4 cores gives 50000000 / 4000000 = 12.
    int64_t pct = dc * 100 / (dw * cores);
    return static_cast<int>(pct > 100 ? 100 : pct < 0 ? 0 : pct);
}
}  // namespace

int GetCpuLoad() {
    // The lock is held while the source runs, so a source must not call back into this pair of
    // functions.
    std::lock_guard<std::mutex> lk(g_mu);
    return g_src ? g_src() : RealLoad();
}

void SetCpuLoadSource(std::function<int()> src) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_src = std::move(src);
}

}  // namespace plat
