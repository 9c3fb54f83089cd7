// Run-loop throughput of compiled expressions. Each figure is a ratio against a reference
// measured in the same run:
//  - a 40-term string sum as one accumulator (TagMulPlus) against the same sum as a chain of
//    steps with temporaries (parenthesised, so it compiles into a TagExpre);
//  - statements per second of a mixed arithmetic flow against a plain C++ loop doing the same
//    integer work (the physical cost of the arithmetic).
#include "HbCall.h"
#include "MemHbs.h"
#include "TelBasic.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

double TimeRuns(const std::string& file, int runs) {
    TagNullCall call;
    TagTelBasic flow(file, 0, &call, nullptr);
    if (flow.initRet != 0) {
        std::fprintf(stderr, "%s did not compile\n", file.c_str());
        return -1;
    }
    flow.run.runOnce = true;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) flow.RunFlow();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    std::string flat = "s = \"ab\"", chain = "s = \"ab\"";
    for (int i = 0; i < 39; ++i) {
        flat += " + \"cd\"";
        chain = (i == 0 ? "s = (\"ab\"" : chain) + " + \"cd\"" + (i == 38 ? ")" : "");
    }
    std::ofstream("bench_flat.hbs") << flat << ";\n";
    std::ofstream("bench_chain.hbs") << "t = \"\"\n" << chain << " + t;\n";
    const int runs = 20000;
    double tFlat = TimeRuns("bench_flat.hbs", runs);
    double tChain = TimeRuns("bench_chain.hbs", runs);
    std::printf("string sum, one accumulator vs chain of steps: %.2f (%.1f us vs %.1f us per run)\n",
                tChain / tFlat, tFlat * 1e6 / runs, tChain * 1e6 / runs);

    std::ofstream("bench_mix.hbs") << "i = 0\nj = i * 3 + 7;\nk = j % 5 - i / 3;\ni = i + k;\n";
    const int mixRuns = 200000;
    double tMix = TimeRuns("bench_mix.hbs", mixRuns);
    auto t0 = std::chrono::steady_clock::now();
    volatile int sink = 0;
    for (int r = 0; r < mixRuns; ++r) {
        int i = 0, j = i * 3 + 7, k = j % 5 - i / 3;
        sink = i + k + r;
    }
    (void)sink;
    double tNative = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("mixed arithmetic flow, cost per statement vs native: %.0fx (%.3f us per statement)\n",
                tMix / (tNative > 0 ? tNative : 1e-9), tMix * 1e6 / (mixRuns * 4.0));
    std::remove("bench_flat.hbs");
    std::remove("bench_chain.hbs");
    std::remove("bench_mix.hbs");
    return 0;
}
