#include "LineCall.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(LineCall, PollStateNotesTheTalkAndHangsUpPastTheLimit) {
    TagLineCall call(7, 6, nullptr);
    call.maxTalkTime = 60;
    call.SetCallState(1);
    call.talkStartTime = 1;                // the first poll of the talk takes the time, no limit check
    EXPECT_EQ(call.PollState(), 1);
    EXPECT_GE(call.talkStartTime, static_cast<long long>(std::time(nullptr)) - 1);
    struct Case {
        int talkedFor;
        int result;
        int state;
    } cases[] = {{59, 1, 1}, {60, 1, 1}, {62, 0, 2}};
    for (const Case& c : cases) {
        call.SetCallState(1);
        call.prevState = 1;
        call.talkStartTime = static_cast<long long>(std::time(nullptr)) - c.talkedFor;
        EXPECT_EQ(call.PollState(), c.result) << c.talkedFor;
        EXPECT_EQ(call.CallState(), c.state) << c.talkedFor;
    }
    call.maxTalkTime = 0;                  // no limit
    call.SetCallState(1);
    call.prevState = 1;
    call.talkStartTime = 0;
    EXPECT_EQ(call.PollState(), 1);
}

TEST(LineCall, HookStateSettingsAndOutputsOfTheBase) {
    TagLineCall vir(1024, 0, nullptr), sip(0, 6, nullptr);
    for (int s : {-1, 0, 1, 2, 6}) {
        vir.SetCallState(s);
        sip.SetCallState(s);
        EXPECT_EQ(vir.GetHookState(), 1) << s;
        EXPECT_EQ(sip.GetHookState(), s == 1 ? 1 : 0) << s;
    }
    EXPECT_EQ(sip.SetSigPara(1, 5), 0);
    EXPECT_EQ(sip.SetSigPara(2, 6), 0);
    EXPECT_EQ(sip.SetSigPara(3, 7), -1);
    EXPECT_EQ(sip.sigPara1 * 10 + sip.sigPara2, 56);
    EXPECT_EQ(sip.SetSignalTone(249, {}), -1);
    EXPECT_EQ(sip.SetSignalTone(257, {}), -1);
    EXPECT_EQ(sip.SetSignalTone(250, {1, 2, 3, 4, 5, 6, 7, 8, 9}), 0);
    EXPECT_EQ(sip.SetSignalTone(250, {9, 9, 9, 9, 9, 9, 9, 9, 9}), 0);
    ASSERT_EQ(sip.tones.size(), 1u);
    EXPECT_EQ(sip.tones[250][0], 250);
    EXPECT_EQ(sip.tones[250][9], 9);
    sip.SetVolume(30, 1);
    sip.SetVolume(40, 7);
    EXPECT_EQ(sip.volume[0] * 1000 + sip.volume[1] * 10 + sip.volume[2], 40000 + 300 + 100);

    std::string caller = "old", callee = "old";
    EXPECT_EQ(sip.IsRinging(caller, callee), 1);
    EXPECT_EQ(sip.CallState(), 6);
    EXPECT_EQ(caller + callee, "");
    EXPECT_EQ(sip.TxtSpeak("hi", 0, 0, 0), -1);
    EXPECT_EQ(sip.CheckDial(), 1);
    EXPECT_EQ(sip.CallState(), 1);
    int rec = 5;
    EXPECT_EQ(sip.RecConfRoom(1, 0, "f.wav", rec), -1);
    EXPECT_EQ(rec, 0);
}

}  // namespace
