#include "CpuLoad.h"
#include "EngineHost.h"
#include "EngineText.h"
#include "LineCall.h"
#include "LineCommands.h"
#include "LinesTestDir.h"
#include "ProgramLog.h"
#include "RunCfg.h"
#include "SipCard.h"
#include "TelBasic.h"
#include "TelDrive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Records the statuses the lines report.
class StatusHost : public EngineHost {
public:
    int SetLineStatus(int line, const std::string& status) override {
        std::lock_guard<std::mutex> lk(mu);
        statuses[line].push_back(status);
        return 0;
    }
    int Count(int line, const std::string& utf8) {
        std::lock_guard<std::mutex> lk(mu);
        int n = 0;
        for (const std::string& s : statuses[line]) n += s == GbkText(utf8);
        return n;
    }
    std::mutex mu;
    std::map<int, std::vector<std::string>> statuses;
};

const char* kGood = "Print(\"start\")\nSleep(60)\nreturn(0)\nOnSysQuit()\nPrint(\"quit\")\n";

class LineThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetCpuLoadSource([] { return 0; });
        SetEngineHost(&host);
        BindLineCommands();
    }
    void TearDown() override {
        drive.reset();
        SetEngineHost(nullptr);
        plat::SetCpuLoadSource({});
        g_logLevel = 0;
    }
    void Start(const std::string& lists, int virLines) {
        dir.Write("good.hbs", kGood);
        dir.Write("bad.hbs", "Print(\"x\"\nif (\n");
        dir.Write("HbTelRun.cfg", "IS_WRITE_LOG=2\nLOAD_DELAY=5\nVIR_LINES_NUM=" + std::to_string(virLines) + "\n" + lists);
        cfg = TagRunCfg{};
        drive = std::make_unique<TagTelDrive>("HbTelRun.cfg", &cfg,
                                              [] { return std::make_unique<TagSipDrive>(0, TagSipCfg{}, false); });
        ASSERT_EQ(drive->status, 0);
        ASSERT_EQ(drive->Run("HbTelRun.cfg"), 0);
    }
    // Waits up to 15 s for pred.
    template <class P>
    bool WaitFor(P pred) {
        for (int i = 0; i < 1500; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pred();
    }
    LinesTestDir dir;
    StatusHost host;
    TagRunCfg cfg;
    std::unique_ptr<TagTelDrive> drive;
};

TEST_F(LineThreadsTest, FailedCompileGetsNoRunThreadAndStopRunsEachQuitHandlerOnce) {
    Start("0,2=good.hbs\n1=bad.hbs\n", 3);
    ASSERT_TRUE(WaitFor([&] { return dir.Read("_stdout0.txt") == "start" && dir.Read("_stdout2.txt") == "start"; }));
    TagTelBasic* bad = drive->Line(1)->pBasic.load();
    ASSERT_NE(bad, nullptr);
    EXPECT_NE(bad->initRet, 0);
    EXPECT_FALSE(dir.Read("errmsg1.txt").empty());
    EXPECT_EQ(host.Count(1, "加载不成功"), 1);
    EXPECT_EQ(host.Count(1, "运行"), 0);
    EXPECT_NE(dir.Read("RawLog.txt").find("1: new TagTelBasic(bad.hbs) OK. ret="), std::string::npos);

    // Listed again while loaded: the compile result, nothing started.
    EXPECT_NE(drive->LoadLine(1, "bad.hbs"), 0);
    EXPECT_EQ(drive->LoadLine(0, "good.hbs"), 0);
    EXPECT_EQ(drive->LoadLine(3, "good.hbs"), -1);

    drive->CloseAllTelLine();
    EXPECT_EQ(dir.Read("_stdout0.txt"), "startquit");
    EXPECT_EQ(dir.Read("_stdout2.txt"), "startquit");
    for (int n = 0; n < 3; ++n) EXPECT_EQ(drive->Line(n)->pBasic.load(), nullptr);
    std::string raw = dir.Read("RawLog.txt");
    for (const char* s : {"[CloseAllTelLine(): 1]", "[CloseAllTelLine(): 2]", "[CloseAllTelLine(): 3]",
                          "[\tCloseAllTelLine()3: 2]", "[CloseAllTelLine(): 4]"})
        EXPECT_NE(raw.find(s), std::string::npos) << s;
}

TEST_F(LineThreadsTest, ReloadRestartsEveryFlowInPlaceOneAtATime) {
    Start("0-1=good.hbs\n", 2);
    ASSERT_TRUE(WaitFor([&] { return host.Count(0, "运行") == 1 && host.Count(1, "运行") == 1; }));
    dir.Write("good.hbs", std::string("Print(\"second\")\n") + kGood);
    EXPECT_TRUE(drive->StartReloadThread());
    EXPECT_FALSE(drive->StartReloadThread());   // the first one still runs
    ASSERT_TRUE(WaitFor([&] { return host.Count(0, "运行") == 2 && host.Count(1, "运行") == 2; }));
    ASSERT_TRUE(WaitFor([&] { return dir.Read("_stdout1.txt") == "secondstart"; }));
    EXPECT_NE(dir.Read("RawLog.txt").find("[LineRunThread: 1.]"), std::string::npos);
    // No line was loaded a second time (no whole run).
    EXPECT_EQ(host.Count(0, "加载..."), 1);
}

// Line 0 (virtual) takes a call and talks for 2 s, then hangs up; line 1 waits. A reload asked
// during the talk restarts line 1 at once and line 0 only after its hang-up: the talk's wait is
// not cut, the old flow's output stays, and nothing after the hang-up runs in the old flow.
TEST_F(LineThreadsTest, ReloadLetsATalkingLineFinishItsCallFirst) {
    dir.Write("talk.hbs", "Print(\"a\")\nWaitRing(1)\nSleep(2)\nPrint(\"b\")\nHangup()\nPrint(\"c\")\nSleep(60)\n");
    Start("0=talk.hbs\n1=good.hbs\n", 2);
    TagLineCall* call = drive->Line(0)->pCall.get();
    ASSERT_TRUE(WaitFor([&] { return dir.Read("_stdout0.txt") == "a" && call->CallState() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return dir.Read("_stdout1.txt") == "start"; }));
    TagTelBasic* talking = drive->Line(0)->pBasic.load();
    dir.Write("talk.hbs", "SetPrintTo(\"new0.txt\")\nPrint(\"new\")\nSleep(60)\n");
    dir.Write("good.hbs", std::string("Print(\"second\")\n") + kGood);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(drive->StartReloadThread());

    ASSERT_TRUE(WaitFor([&] { return dir.Read("_stdout1.txt") == "secondstart"; }));
    EXPECT_EQ(drive->Line(0)->pBasic.load(), talking);
    EXPECT_EQ(call->CallState(), 1);
    EXPECT_EQ(drive->CountWaitingReload(), 1);
    EXPECT_EQ(dir.Read("_stdout0.txt"), "a");

    ASSERT_TRUE(WaitFor([&] { return dir.Read("new0.txt") == "new"; }));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    EXPECT_EQ(dir.Read("_stdout0.txt"), "ab");
    EXPECT_EQ(drive->CountWaitingReload(), 0);
    EXPECT_EQ(host.Count(0, "运行"), 2);
}

// Stopping the lines (an exit, or the whole run of a reload) hangs up a call the stopped flow
// leaves; the line is idle for its next flow.
TEST_F(LineThreadsTest, StoppedFlowLeavesNoCallUp) {
    dir.Write("talk.hbs", "WaitRing(1)\nPrint(\"t\")\nSleep(60)\n");
    Start("0=talk.hbs\n1=good.hbs\n", 2);
    ASSERT_TRUE(WaitFor([&] { return dir.Read("_stdout0.txt") == "t"; }));
    EXPECT_EQ(drive->Line(0)->pCall->CallState(), 1);
    drive->CloseAllTelLine();
    EXPECT_EQ(drive->Line(0)->pCall->CallState(), 2);
    EXPECT_EQ(drive->Line(1)->pCall->CallState(), -1);
}

// A second reload that comes while the flows of the first are built but not yet started reloads
// them in place too; it does not turn into a whole run that would stop every line.
TEST_F(LineThreadsTest, ReloadRightAfterAReloadStaysInPlace) {
    Start("0-1=good.hbs\n", 2);
    ASSERT_TRUE(WaitFor([&] { return host.Count(0, "运行") == 1 && host.Count(1, "运行") == 1; }));
    ASSERT_TRUE(drive->StartReloadThread());
    ASSERT_TRUE(WaitFor([&] { return drive->StartReloadThread(); }));
    ASSERT_TRUE(WaitFor([&] { return host.Count(0, "运行") >= 2 && host.Count(1, "运行") >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(host.Count(0, "加载..."), 1);
    EXPECT_EQ(host.Count(1, "加载..."), 1);
}

// A line whose flow never compiled is loaded anew by a reload; the running lines reload in
// place (not loaded again, so a call on them would not be cut).
TEST_F(LineThreadsTest, ReloadLoadsAFailedLineAnewAndTheOthersInPlace) {
    Start("0=good.hbs\n1=bad.hbs\n", 2);
    ASSERT_TRUE(WaitFor([&] { return host.Count(0, "运行") == 1 && host.Count(1, "加载不成功") == 1; }));
    dir.Write("bad.hbs", kGood);
    EXPECT_TRUE(drive->StartReloadThread());
    ASSERT_TRUE(WaitFor([&] { return host.Count(1, "运行") == 1 && host.Count(0, "运行") == 2; }));
    EXPECT_EQ(host.Count(0, "加载..."), 1);
    EXPECT_EQ(host.Count(1, "加载..."), 2);
}

// A reload whose script does not compile changes nothing: every line keeps its flow, running,
// and the compile report names the error. The reload after the fix swaps the flows in.
TEST_F(LineThreadsTest, ReloadWithACompileErrorKeepsEveryFlow) {
    Start("0-1=good.hbs\n", 2);
    ASSERT_TRUE(WaitFor([&] { return host.Count(0, "运行") == 1 && host.Count(1, "运行") == 1; }));
    TagTelBasic* before[2] = {drive->Line(0)->pBasic.load(), drive->Line(1)->pBasic.load()};
    dir.Write("good.hbs", "Plya(\"x\")\n");
    ASSERT_TRUE(drive->StartReloadThread());
    ASSERT_TRUE(WaitFor([&] { return drive->StartReloadThread(); }));   // the first one ended
    ASSERT_TRUE(WaitFor([&] { return drive->StartReloadThread(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(drive->Line(n)->pBasic.load(), before[n]);
        EXPECT_EQ(before[n]->initRet, 0);
        EXPECT_FALSE(before[n]->run.ended);
        EXPECT_EQ(host.Count(n, "运行"), 1);
    }
    EXPECT_EQ(drive->CountWaitingReload(), 0);
    EXPECT_NE(dir.Read("errmsg0.txt").find("good.hbs(1)"), std::string::npos);

    dir.Write("good.hbs", std::string("Print(\"fixed\")\n") + kGood);
    ASSERT_TRUE(WaitFor([&] { return drive->StartReloadThread(); }));
    ASSERT_TRUE(WaitFor([&] { return dir.Read("_stdout0.txt") == "fixedstart" && dir.Read("_stdout1.txt") == "fixedstart"; }));
    EXPECT_EQ(host.Count(0, "加载..."), 1);
}

}  // namespace
