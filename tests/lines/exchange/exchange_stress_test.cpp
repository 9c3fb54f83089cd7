// Lines of a running line manager exchange messages and count in one shared variable.
#include "CpuLoad.h"
#include "EngineHost.h"
#include "LineCommands.h"
#include "LinesTestDir.h"
#include "MsgList.h"
#include "ProgramLog.h"
#include "RunCfg.h"
#include "SharedVars.h"
#include "SipCard.h"
#include "TelDrive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

const bool kBound = (BindLineCommands(), true);

constexpr int kPosters = 64;
constexpr int kDrainers = 8;

int PerPoster() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true" ? 1000 : 10000;
}

int Shared(const char* key) {
    TagVar k, v;
    k.SetStr(key);
    return GlobalShareMem().Get(k, v) < 0 ? 0 : v.ToInt();
}

}  // namespace

// 64 lines post to one program-wide queue kept in order while 8 lines drain it; every message
// arrives exactly once and the shared counter that every poster increments is exact.
TEST(ExchangeStress, SixtyFourPostersEightDrainersOneQueueAndOneCounter) {
    const int n = PerPoster();
    LinesTestDir dir;
    plat::SetCpuLoadSource([] { return 0; });
    GlobalShareMem().Clear();
    TagMsgList& q = *GlobalMsgQueue(7);
    q.Clear();
    q.SetOrderBy(1, 0);
    const std::string N = std::to_string(n);
    dir.Write("poster.hbs",
              "v = 0\n"
              "for (i = 0; i < " + N + "; i++)\n{\n"
              "  SetMsgField(0, _lineNo * " + N + " + i)\n"
              "  SetMsgField(1, (i * 7 + _lineNo) % 5)\n"
              "  r = SendMsg(-1, 7, 1, 2)\n"
              "  while (r == 0)\n  {\n    Sleep(1)\n    r = SendMsg(-1, 7, 1, 2)\n  }\n"
              "  IncShareMem(-1, \"cnt\", 1, v)\n"
              "}\n"
              "IncShareMem(-1, \"posted\", 1, v)\n"
              "while (1)\n{\n  Sleep(100)\n}\n");
    dir.Write("drainer.hbs",
              "s = 0\nt = 0\nf = 0\nc = 0\ng = 0\nd = 0\nm = 1\nv = 0\n"
              "while (d < 64 || m > 0)\n{\n"
              "  RecvMsg(-1, 7, s, t, f, c, g)\n"
              "  if (g == 1)\n  {\n    Print(\"\" + f + \",\")\n  }\n"
              "  else\n  {\n    GetShareMem(-1, \"posted\", d)\n    GetMsgNum(-1, 7, m)\n    Sleep(1)\n  }\n"
              "}\n"
              "IncShareMem(-1, \"drained\", 1, v)\n"
              "while (1)\n{\n  Sleep(100)\n}\n");
    std::string posters, drainers;
    for (int i = 0; i < kPosters; ++i) posters += (i ? "," : "") + std::to_string(i);
    for (int i = kPosters; i < kPosters + kDrainers; ++i) drainers += (i > kPosters ? "," : "") + std::to_string(i);
    dir.Write("HbTelRun.cfg", "LOAD_DELAY=1\nVIR_LINES_NUM=72\n" + posters + "=poster.hbs\n" + drainers + "=drainer.hbs\n");
    // The drainers' "posted" and "drained" start missing (read as 0); the posters' counter too.
    TagVar k, zero;
    zero.SetInt(0);
    k.SetStr("posted");
    GlobalShareMem().Set(k, zero);
    k.SetStr("drained");
    GlobalShareMem().Set(k, zero);
    k.SetStr("cnt");
    GlobalShareMem().Set(k, zero);
    TagRunCfg cfg;
    {
        TagTelDrive drive("HbTelRun.cfg", &cfg, [] { return std::make_unique<TagSipDrive>(0, TagSipCfg{}, false); });
        ASSERT_EQ(drive.status, 0);
        ASSERT_EQ(drive.Run("HbTelRun.cfg"), 0);
        const auto t0 = std::chrono::steady_clock::now();
        while (Shared("drained") < kDrainers && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(300))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(Shared("drained"), kDrainers);
        drive.CloseAllTelLine();
    }
    plat::SetCpuLoadSource({});
    EXPECT_EQ(Shared("cnt"), kPosters * n);
    std::vector<int> seen(static_cast<size_t>(kPosters) * n, 0);
    int total = 0, bad = 0;
    for (int line = kPosters; line < kPosters + kDrainers; ++line) {
        std::stringstream in(dir.Read("_stdout" + std::to_string(line) + ".txt"));
        std::string item;
        while (std::getline(in, item, ',')) {
            if (item.empty()) continue;
            const long id = std::strtol(item.c_str(), nullptr, 10);
            if (id < 0 || id >= static_cast<long>(seen.size()) || std::to_string(id) != item) ++bad;
            else ++seen[static_cast<size_t>(id)];
            ++total;
        }
    }
    EXPECT_EQ(bad, 0) << dir.Read("_stdout64.txt").substr(0, 200);
    EXPECT_EQ(total, kPosters * n);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(seen.size()));
    q.SetOrderBy(1, -1);
}

// Lines address each other's queues and stores; a line without a flow answers -3 (messages)
// and -2 (shared variables).
TEST(ExchangeLines, OneLinePostsToAnotherAndALineWithoutAFlowIsRefused) {
    LinesTestDir dir;
    plat::SetCpuLoadSource([] { return 0; });
    GlobalShareMem().Clear();
    dir.Write("a.hbs",
              "v = 0\nSetShareMem(_lineNo, \"free\", 0)\nSetMsgField(0, 42)\n"
              "r = SendMsg(2, 5, \"hi\", 1)\nPrint(\"\" + r + \",\")\n"
              "r = SendMsg(3, 5, \"hi\", 1)\nPrint(\"\" + r + \",\")\n"
              "r = SetShareMem(3, \"k\", 1)\nPrint(\"\" + r + \",\")\n"
              "IncShareMem(-1, \"sent\", 1, v)\n"
              "while (1)\n{\n  Sleep(100)\n}\n");
    dir.Write("b.hbs",
              "s = 0\nt = 0\nf = 0\nc = 0\ng = 0\nv = 0\n"
              "while (g == 0)\n{\n  RecvMsg(_lineNo, 5, s, t, f, c, g)\n  Sleep(5)\n}\n"
              "Print(\"\" + s + t + f + \",\")\n"
              "r = FindShareMem(\"free\", 0, 1)\nPrint(\"\" + r + \",\")\n"
              "r = FindShareMem(\"free\", 0, 1)\nPrint(\"\" + r + \",\")\n"
              "IncShareMem(-1, \"got\", 1, v)\n"
              "while (1)\n{\n  Sleep(100)\n}\n");
    dir.Write("HbTelRun.cfg", "LOAD_DELAY=1\nVIR_LINES_NUM=4\n1=a.hbs\n2=b.hbs\n");
    TagVar k, zero;
    zero.SetInt(0);
    k.SetStr("sent");
    GlobalShareMem().Set(k, zero);
    k.SetStr("got");
    GlobalShareMem().Set(k, zero);
    TagRunCfg cfg;
    {
        TagTelDrive drive("HbTelRun.cfg", &cfg, [] { return std::make_unique<TagSipDrive>(0, TagSipCfg{}, false); });
        ASSERT_EQ(drive.Run("HbTelRun.cfg"), 0);
        const auto t0 = std::chrono::steady_clock::now();
        while (Shared("got") < 1 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        drive.CloseAllTelLine();
    }
    plat::SetCpuLoadSource({});
    EXPECT_EQ(dir.Read("_stdout1.txt"), "1,-3,-2,");
    EXPECT_EQ(dir.Read("_stdout2.txt"), "1hi42,1,-1,");
}
