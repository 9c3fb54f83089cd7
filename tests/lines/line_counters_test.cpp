/*
 * Checks what a line table reports about its lines: how many talk or dial, how long a call has
 * talked and whether a line is blocked. Flows are started first, then call states are set by hand,
 * so the expected counts follow from known values. A separate test checks the shape of the log's
 * time stamp.
 */
#include "CpuLoad.h"
#include "LinesTestDir.h"
#include "ProgramLog.h"
#include "RunCfg.h"
#include "SipCard.h"
#include "TelDrive.h"
#include "WriteLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <thread>

namespace {

TEST(LineCounters, TalkingDiallingBlockedAndTalkTime) {
    LinesTestDir dir;
    plat::SetCpuLoadSource([] { return 0; });
    dir.Write("wait.hbs", "Print(\"up\")\nSleep(60000)\n");
    dir.Write("HbTelRun.cfg", "LOAD_DELAY=5\nVIR_LINES_NUM=2\n0-3=wait.hbs\n");
    TagRunCfg cfg;
    auto d = std::make_unique<TagTelDrive>("HbTelRun.cfg", &cfg,
                                           [] { return std::make_unique<TagSipDrive>(3, TagSipCfg{}, false); });
    ASSERT_EQ(d->status, 0);
    ASSERT_EQ(d->Run("HbTelRun.cfg"), 0);
    // Polls for at most about 10 s, 1000 rounds of 10 ms.
    for (int i = 0; i < 1000 && !(dir.Read("_stdout0.txt") == "up" && dir.Read("_stdout3.txt") == "up"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // SIP lines 0-2, virtual lines 3 and 4; line 4 has no flow.
    auto call = [&](int n) { return d->Line(n)->pCall.get(); };
    const long long now = std::time(nullptr);
    call(0)->talkStartTime = now - 5;
    call(0)->SetCallState(1);
    call(1)->SetCallState(0);
    call(2)->blocked = 1;
    call(3)->talkStartTime = now - 1;
    call(3)->SetCallState(1);
    call(4)->SetCallState(1);

    int o = -1, in = -1, vir = -1, ip = -1;
    EXPECT_EQ(d->CountTalkingLines(&o, &in, &vir, &ip), 3);
    EXPECT_EQ(o, 0);
    EXPECT_EQ(in, 0);
    EXPECT_EQ(vir, 2);
    EXPECT_EQ(ip, 1);
    EXPECT_EQ(d->CountDiallingLines(&o, &ip), 1);
    EXPECT_EQ(o, 0);
    EXPECT_EQ(ip, 1);
    EXPECT_EQ(d->CountLinesByType(&o, &in, &vir, &ip), 5);

    int seconds = -1;
    long long start = -1;
    EXPECT_TRUE(d->GetTalkTime(0, &seconds, &start));
    EXPECT_EQ(start, now - 5);
    // The clock is read again after now was taken, hence up to 2 s of slack.
    EXPECT_GE(seconds, 5);
    EXPECT_LE(seconds, 7);
    // A value no talk could give, to show that failed queries leave the output alone.
    seconds = -7;
    EXPECT_FALSE(d->GetTalkTime(1, &seconds, &start));   // dialling
    EXPECT_FALSE(d->GetTalkTime(4, &seconds, &start));   // talking, but no flow
    EXPECT_FALSE(d->GetTalkTime(5, &seconds, &start));
    EXPECT_FALSE(d->GetTalkTime(-1, &seconds, &start));
    EXPECT_EQ(seconds, -7);   // untouched
    EXPECT_EQ(d->GetBlockState(2), 1);
    EXPECT_EQ(d->GetBlockState(0), 0);
    EXPECT_EQ(d->GetBlockState(4), -1);
    EXPECT_EQ(d->GetBlockState(99), -1);
    d.reset();
    plat::SetCpuLoadSource({});
}

TEST(LineCounters, TimeStampText) {
    char b[kTimeStampSize];
    // 8 date digits, a space, 8 characters of time, a dot and 3 digits make 21.
    const int n = TimeStampText(b);
    EXPECT_EQ(n, 21);
    EXPECT_TRUE(std::regex_match(b, std::regex(R"(\d{8} \d\d:\d\d:\d\d\.\d{3})"))) << b;
}

}  // namespace
