// Inter-line calls: refusals and undeliverable answers on a lone flow, and calls between the
// lines of a running line manager (answers, failures, time-outs, a busy server and a server
// whose flow is loaded again during a call).
#include "CpuLoad.h"
#include "ExchangeTestUtil.h"
#include "LinesTestDir.h"
#include "MsgList.h"
#include "RunCfg.h"
#include "SharedVars.h"
#include "SipCard.h"
#include "TelDrive.h"
#include "TelLine.h"

#include <chrono>
#include <shared_mutex>
#include <thread>

namespace {

using InterLineTest = ScratchDir;

TEST_F(InterLineTest, RefusalsAndAnAnswerWithNoLineToGoTo) {
    for (int q : {3, 4}) InterLineQueue(q)->Clear();
    // Twice sends to queue q without waiting, then doubles its parameter.
    const std::string out = Run(
        "q = 3\nres = 5\n"
        "function Twice(a)\n{\n  r = InterLineCall(q, 0, 1, res)\n  Print(\"[\" + r + \"]\")\n"
        "  a = a * 2\n  return(a + 1)\n}\n"
        "function Bad(a)\n{\n  r = InterLineCall(64, 1, 1, res)\n  return(r)\n}\n" +
        ResultsScript({"InterLineCall(3, 1, 1, res)", "Bad(1)", "InterLineServer(3)", "InterLineServer(64)",
                       "InterLineServer(-1)", "Twice(4)"}) +
        // The server runs Twice(4) here (which sends to queue 4) and cannot answer line 1: no
        // line table.
        "q = 4\n" + ResultsScript({"InterLineServer(3) | res", "InterLineServer(3)"}));
    EXPECT_EQ(out, "-1,-2,0,-1,-1,[0]9,[0]-25,0,");
    EXPECT_EQ(InterLineQueue(3)->GetNum(), 0);
    EXPECT_EQ(InterLineQueue(4)->GetNum(), 1);
    InterLineQueue(4)->Clear();
}

TEST_F(InterLineTest, AStoppedFlowEndsItsWaitWithTheSendCount) {
    InterLineQueue(11)->Clear();
    auto f = Compile("res = 0\nfunction Ask(a)\n{\n  r = InterLineCall(11, 60, 1, res)\n  Print(\"\" + r)\n"
                     "  return(r)\n}\nAsk(1)\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->run.runOnce = true;
    std::thread stopper([&f] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        f->RequestStop();
    });
    const auto t0 = std::chrono::steady_clock::now();
    f->RunFlow();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    stopper.join();
    EXPECT_LT(ms.count(), 2000);
    EXPECT_EQ(InterLineQueue(11)->GetNum(), 1);   // a stop leaves the request queued
    InterLineQueue(11)->Clear();
}

int Shared(const char* key) {
    TagVar k, v;
    k.SetStr(key);
    return GlobalShareMem().Get(k, v) < 0 ? 0 : v.ToInt();
}

void SetShared(const char* key, int value) {
    TagVar k, v;
    k.SetStr(key);
    v.SetInt(value);
    GlobalShareMem().Set(k, v);
}

// Prints "r/res/parameters," for each call; the caller's function has the server's name.
const char* const kCaller =
    "cb = 1\nv = 0\n"
    "function Mul(a, b)\n{\n  res = -7\n  r = InterLineCall(5, 5, cb, res)\n"
    "  Print(\"\" + r + \"/\" + res + \"/\" + a + \"/\" + b + \",\")\n  return(res)\n}\n"
    "function Missing(a)\n{\n  res = -7\n  r = InterLineCall(5, 5, 1, res)\n  Print(\"\" + r + \"/\" + res + \",\")\n}\n"
    "function Add3(a, b, c)\n{\n  res = -7\n  r = InterLineCall(5, 5, 1, res)\n  Print(\"\" + r + \"/\" + res + \",\")\n}\n"
    "function P20(p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14, p15, p16, p17, p18, p19, p20)\n{\n"
    "  res = -7\n  r = InterLineCall(5, 5, 1, res)\n  Print(\"\" + r + \"/\" + res + \",\")\n}\n"
    "x = 6\ny = 7\nz = Mul(x, y)\nPrint(\"\" + z + \"/\" + x + \",\")\n"
    "cb = 0\nx = 6\nz = Mul(x, y)\nPrint(\"\" + z + \"/\" + x + \",\")\n"
    "Missing(1)\nAdd3(1, 2, 3)\nP20(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20)\n"
    "IncShareMem(-1, \"done\", 1, v)\nwhile (1)\n{\n  Sleep(100)\n}\n";

// Serves queue 5 and prints each result of its command but 0.
const char* const kServer =
    "function Mul(a, b)\n{\n  a = a * 2\n  return(a * b)\n}\n"
    "function Add3(a, b)\n{\n  return(a + b)\n}\n"
    "function P20(p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14, p15, p16, p17, p18, p19, p20)\n{\n"
    "  return(1)\n}\n"
    "while (1)\n{\n  r = InterLineServer(5)\n  if (r != 0)\n  {\n    Print(\"\" + r + \",\")\n  }\n  Sleep(0.01)\n}\n";

// Calls Slow on queue 6: 1 s time-out on a call of 2 s, then a quick call must get its own answer.
const char* const kBusyCaller =
    "v = 0\nt = 1\n"
    "function Slow(s)\n{\n  res = -7\n  r = InterLineCall(6, t, 1, res)\n  Print(\"\" + r + \"/\" + res + \",\")\n}\n"
    "t = 1\nSlow(2)\nt = 5\nSlow(0)\n"
    "IncShareMem(-1, \"done\", 1, v)\nwhile (1)\n{\n  Sleep(100)\n}\n";

const char* const kSlowServer =
    "function Slow(s)\n{\n  if (s > 0)\n  {\n    Sleep(s)\n  }\n  return(s + 100)\n}\n"
    "while (1)\n{\n  r = InterLineServer(6)\n  Sleep(0.01)\n}\n";

// No server on queue 9: the call ends after 2 s and its request is gone.
const char* const kLonelyCaller =
    "v = 0\nt0 = 0\nt1 = 0\n"
    "function Nobody(a)\n{\n  res = -7\n  GetTick(t0)\n  r = InterLineCall(9, 2, 1, res)\n  GetTick(t1)\n"
    "  Print(\"\" + r + \"/\" + res + \"/\" + (t1 - t0))\n}\n"
    "Nobody(1)\nIncShareMem(-1, \"done\", 1, v)\nwhile (1)\n{\n  Sleep(100)\n}\n";

// Calls Hold on queue 7 twice; the test reloads the server's flow during the first call.
const char* const kReloadCaller =
    "v = 0\n"
    "function Hold(s)\n{\n  res = -7\n  r = InterLineCall(7, 8, 1, res)\n  Print(\"\" + r + \"/\" + res + \",\")\n}\n"
    "Hold(30)\nHold(0)\nIncShareMem(-1, \"done\", 1, v)\nwhile (1)\n{\n  Sleep(100)\n}\n";

const char* const kReloadServer =
    "v = 0\nIncShareMem(-1, \"loads\", 1, v)\n"
    "function Hold(s)\n{\n  IncShareMem(-1, \"holding\", 1, v)\n  if (s > 0)\n  {\n    Sleep(s)\n  }\n  return(s + 1)\n}\n"
    "while (1)\n{\n  r = InterLineServer(7)\n  Sleep(0.01)\n}\n";

}  // namespace

TEST(InterLineLines, CallsBetweenLinesOfARunningLineManager) {
    LinesTestDir dir;
    plat::SetCpuLoadSource([] { return 0; });
    for (int q : {5, 6, 7, 9}) InterLineQueue(q)->Clear();
    for (const char* k : {"done", "loads", "holding"}) SetShared(k, 0);
    dir.Write("caller.hbs", kCaller);
    dir.Write("server.hbs", kServer);
    dir.Write("busy.hbs", kBusyCaller);
    dir.Write("slow.hbs", kSlowServer);
    dir.Write("lonely.hbs", kLonelyCaller);
    dir.Write("rcaller.hbs", kReloadCaller);
    dir.Write("rserver.hbs", kReloadServer);
    dir.Write("HbTelRun.cfg", "LOAD_DELAY=1\nVIR_LINES_NUM=8\n1=caller.hbs\n2=server.hbs\n3=busy.hbs\n"
                              "4=slow.hbs\n5=lonely.hbs\n6=rcaller.hbs\n7=rserver.hbs\n");
    TagRunCfg cfg;
    {
        TagTelDrive drive("HbTelRun.cfg", &cfg, [] { return std::make_unique<TagSipDrive>(0, TagSipCfg{}, false); });
        ASSERT_EQ(drive.Run("HbTelRun.cfg"), 0);
        auto waitFor = [](auto pred, int seconds) {
            const auto t0 = std::chrono::steady_clock::now();
            while (!pred() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(seconds))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return pred();
        };
        // The reload server holds the first call: load its flow again.
        ASSERT_TRUE(waitFor([] { return Shared("holding") == 1; }, 30));
        {
            TagTelLine* l = drive.Line(7);
            std::shared_lock<std::shared_mutex> use(l->flowUse);
            if (TagTelBasic* f = l->pBasic.load()) f->SetReload(true);
        }
        EXPECT_TRUE(waitFor([] { return Shared("done") == 4; }, 40));
        drive.CloseAllTelLine();
    }
    plat::SetCpuLoadSource({});
    // 84 = (6 * 2) * 7; copyBack 1 brings a = 12 back to x, copyBack 0 leaves x; a missing
    // function, another parameter count and 20 parameters (19 carried) all give -3.
    EXPECT_EQ(dir.Read("_stdout1.txt"), "1/84/12/7,84/12,1/84/6/7,84/6,-3/-7,-3/-7,-3/-7,");
    EXPECT_EQ(dir.Read("_stdout2.txt"), "1,1,1,1,1,");
    // Busy past the time-out: -4; the late answer (102) is not taken for the next call.
    EXPECT_EQ(dir.Read("_stdout3.txt"), "-4/-7,1/100,");
    const std::string lonely = dir.Read("_stdout5.txt");
    ASSERT_EQ(lonely.rfind("-4/-7/", 0), 0u) << lonely;
    const int ms = std::stoi(lonely.substr(6));
    EXPECT_GE(ms, 2000);
    EXPECT_LT(ms, 3000);
    EXPECT_EQ(InterLineQueue(9)->GetNum(), 0);
    // The server's flow, asked to load again, ends the running function (its result so far is
    // Sleep's 0) and answers; its new flow serves the second call.
    EXPECT_EQ(dir.Read("_stdout6.txt"), "1/0,1/1,");
    EXPECT_EQ(Shared("loads"), 2);
}
