// db_flows SCRIPT COUNT SECONDS [CFG]: compiles SCRIPT as the main flow of lines 0..COUNT-1, runs
// them at once, each on its own thread, asks them to quit after SECONDS, and prints the state of
// the database pool once every flow ended: "pool handles=H queued=Q busy=B". Exits 2 when a
// compile fails.
#include "DbPool.h"
#include "HbCall.h"
#include "RunCfg.h"
#include "ServiceCommands.h"
#include "TelBasic.h"
#include "Thread.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: db_flows SCRIPT COUNT SECONDS [CFG]\n");
        return 1;
    }
    int count = std::atoi(argv[2]);
    double seconds = std::atof(argv[3]);
    if (argc > 4 && ReadCfgFile(argv[4], &g_runCfg) != 0) return 1;
    BindServiceCommands();
    std::vector<std::unique_ptr<TagNullCall>> calls;
    std::vector<std::unique_ptr<TagTelBasic>> flows;
    for (int i = 0; i < count; ++i) {
        calls.push_back(std::make_unique<TagNullCall>());
        flows.push_back(std::make_unique<TagTelBasic>(argv[1], i, calls.back().get(), nullptr));
        if (flows.back()->initRet != 0) return 2;
        flows.back()->run.runOnce = true;
    }
    std::vector<std::unique_ptr<plat::Thread>> threads;
    for (int i = 0; i < count; ++i) {
        threads.push_back(std::make_unique<plat::Thread>());
        TagTelBasic* f = flows[i].get();
        threads.back()->Start([f] { f->RunFlow(); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
    for (auto& f : flows) f->SetQuit(true);
    for (auto& t : threads) t->Join();
    flows.clear();   // closes every handle
    TagDbConnection* c = DbPool().At(0);
    if (c)
        std::printf("pool handles=%d queued=%d busy=%d\n", c->HandleCount(), c->QueueLength(), c->BusyCount());
    else
        std::printf("pool none\n");
    return 0;
}
