// The SIP line on a scripted stack and a manual clock: incoming calls, hang-up both ways, keys,
// play and record, outgoing calls and renegotiation.
#include "Clock.h"
#include "LinesTestDir.h"
#include "LineKeys.h"
#include "ScriptedSip.h"
#include "SipAccounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

class SipCallTest : public ::testing::Test {
protected:
    void SetUp() override { plat::SetClockSource(&clock_); }
    void TearDown() override { plat::SetClockSource(nullptr); }
    // Rings the line and lets WaitRing answer it.
    void Answered() {
        line_.Sip().Ring();
        ASSERT_EQ(line_.WaitRing(1), 0);
        ASSERT_EQ(line_.CallState(), 1);
        ASSERT_EQ(line_.Sip().state, 4);
    }
    plat::ManualClock clock_;
    ScriptedSipLine line_;
};

TEST_F(SipCallTest, WaitRingAlertsWithTheAnswerStartsMediaAndAccepts) {
    Answered();
    ScriptedSip& s = line_.Sip();
    EXPECT_EQ(s.provisionals, std::vector<int>{180});
    EXPECT_EQ(s.answers, std::vector<std::string>{"127.0.0.1:30000"});
    EXPECT_EQ(s.channels, 1);
    EXPECT_EQ(s.accepts, 1);
    EXPECT_EQ(s.resets, 1);
    EXPECT_TRUE(line_.IsMediaOk());
    std::string id;
    line_.GetCallerId(id);
    EXPECT_EQ(id, "<sip:caller@127.0.0.2>");
    // A second answer finds the call connected and gives up after 20 s.
    const int64_t t0 = plat::NowMs();
    EXPECT_EQ(line_.Answer(0), -1);
    EXPECT_GE(plat::NowMs() - t0, 20000);
}

TEST(SipCallCodes, AlertingAndRejectCodesFollowTheHangupCause) {
    plat::ManualClock clock;
    plat::SetClockSource(&clock);
    struct Row { int cause, alert, reject; };
    for (Row r : {Row{0, 180, 486}, Row{183, 183, 486}, Row{200, 180, 486}, Row{404, 180, 404}, Row{1000, 180, 486}}) {
        ScriptedSipLine line;
        line.hangupCause = r.cause;
        line.Sip().Ring();
        std::string a, b;
        ASSERT_EQ(line.IsRinging(a, b), 1);
        EXPECT_EQ(line.CallState(), 6);
        line.Hangup();
        EXPECT_EQ(line.Sip().rejects, std::vector<int>{r.reject}) << r.cause;
        EXPECT_EQ(line.CallState(), 2);
        line.Hangup();   // a second hang-up does nothing
        EXPECT_EQ(line.Sip().ends, 1);

        ScriptedSipLine other;
        other.hangupCause = r.cause;
        other.Sip().Ring();
        other.WaitRing(1);
        EXPECT_EQ(other.Sip().provisionals, std::vector<int>{r.alert}) << r.cause;
    }
    plat::SetClockSource(nullptr);
}

// The line's flow is stopped (or reloads) while the line takes a ringing call: the caller gets
// a final answer, never a call left ringing. A connected call is not touched by a failed answer.
TEST_F(SipCallTest, AnswerGivenUpByAStopRejectsTheRingingCall) {
    ScriptedSip& s = line_.Sip();
    s.Ring();
    line_.SetStop(true);
    EXPECT_EQ(line_.IsRings(1), 1);
    EXPECT_EQ(s.provisionals, std::vector<int>{180});
    EXPECT_EQ(s.accepts, 0);
    EXPECT_EQ(s.rejects, std::vector<int>{486});
    EXPECT_EQ(s.ends, 1);
    EXPECT_EQ(line_.CallState(), 2);

    line_.SetStop(false);
    Answered();
    line_.SetStop(true);
    EXPECT_EQ(line_.Answer(0), -1);
    EXPECT_EQ(s.rejects.size(), 1u);
    EXPECT_EQ(s.byes, 0);
    EXPECT_EQ(line_.CallState(), 1);
}

// Answer with no call on the line (none yet, hung up, in the hang-up handler, a failed dial)
// fails at once and leaves the line's state alone: marking it hung up would send the flow to its
// hang-up handler for a call that never was, or run the handler a second time.
TEST_F(SipCallTest, AnswerWithoutACallLeavesTheLineAsItWas) {
    ScriptedSip& s = line_.Sip();
    for (int state : {-1, 2, 12, 11}) {
        line_.SetCallState(state);
        const int64_t t0 = plat::NowMs();
        EXPECT_EQ(line_.Answer(1), -1) << state;
        EXPECT_LT(plat::NowMs() - t0, 1000) << state;
        EXPECT_EQ(line_.CallState(), state);
        EXPECT_EQ(s.ends, 0) << state;
        EXPECT_EQ(s.accepts, 0);
    }
}

// A stop hangs a talking call up before the flow's handlers run: the call ends as the flow's
// Hangup() ends it (BYE, state 2), but the handlers still read who called whom, until the line's
// next flow starts. The flow's own Hangup() clears the ids.
TEST_F(SipCallTest, AStopsHangupKeepsTheCallsIdsForTheHandlers) {
    Answered();
    std::string callee;
    line_.GetCalleeId(callee);
    ASSERT_NE(callee, "");
    line_.HangupForStop();
    EXPECT_EQ(line_.Sip().byes, 1);
    EXPECT_EQ(line_.CallState(), 2);
    std::string id;
    line_.GetCallerId(id);
    EXPECT_EQ(id, "<sip:caller@127.0.0.2>");
    line_.GetCalleeId(id);
    EXPECT_EQ(id, callee);
    line_.SetCallState(-1);   // the line's next flow starts
    line_.GetCallerId(id);
    EXPECT_EQ(id, "");
    line_.GetCalleeId(id);
    EXPECT_EQ(id, "");

    Answered();
    line_.Hangup();
    EXPECT_EQ(line_.Sip().byes, 2);
    line_.GetCallerId(id);
    EXPECT_EQ(id, "");
}

TEST_F(SipCallTest, CallerCancelsWhileTheFlowWaits) {
    ScriptedSip& s = line_.Sip();
    s.type = 2, s.state = 3;
    std::string a, b;
    EXPECT_EQ(line_.IsRinging(a, b), 0);
    EXPECT_EQ(s.ends, 1);
    s.type = 2, s.state = 3;
    EXPECT_EQ(line_.IsRinging(a, b), 0);
    EXPECT_EQ(s.ends, 1);   // ended once
    EXPECT_EQ(line_.CallState(), -1);
    line_.Hangup();   // no call yet: nothing
    EXPECT_EQ(s.ends, 1);
}

// The caller cancels between the line's alerting and its answer: the line lets the call go at
// once and waits on; the next call is answered as usual.
TEST_F(SipCallTest, CancelBeforeTheAnswerSendsTheLineBackToItsWait) {
    ScriptedSip& s = line_.Sip();
    s.Ring();
    s.onRead = [](ScriptedSip& sip, int) {
        if (sip.provisionals.size() == 1 && sip.state == 2) sip.state = 3;
    };
    int64_t endedAt = 0;
    s.onEnd = [&endedAt](ScriptedSip& sip) {
        if (sip.ends == 1) {
            endedAt = plat::NowMs();
            sip.Ring();
        }
    };
    const int64_t t0 = plat::NowMs();
    ASSERT_EQ(line_.WaitRing(1), 0);
    EXPECT_LT(endedAt - t0, 1000);
    EXPECT_EQ(s.ends, 1);
    EXPECT_EQ(s.provisionals, (std::vector<int>{180, 180}));
    EXPECT_EQ(s.accepts, 1);
    EXPECT_EQ(s.state, 4);
    EXPECT_EQ(line_.CallState(), 1);
}

// A call that ended in the stack before the line took it (cancelled, refused for want of a line
// in time, failed) is ended once per call.
TEST_F(SipCallTest, WaitingLineEndsEveryCallThatEndedBeforeItWasTaken) {
    ScriptedSip& s = line_.Sip();
    std::string a, b;
    int ends = 0;
    for (int st : {3, 5, 8, 3}) {
        s.type = 2, s.state = st;
        EXPECT_EQ(line_.IsRinging(a, b), 0);
        EXPECT_EQ(s.ends, ++ends) << st;
        EXPECT_EQ(line_.IsRinging(a, b), 0);   // idle now
    }
}

TEST_F(SipCallTest, PeerByeDuringPlayEndsPlayThenKeysReportTheHangup) {
    Answered();
    ScriptedSip& s = line_.Sip();
    const int start = s.reads;
    s.onRead = [start](ScriptedSip& sip, int n) {
        if (n == start + 5) sip.state = 6;
    };
    EXPECT_EQ(line_.Play("voc/long.wav", 1, 0), 0);
    EXPECT_EQ(line_.CallState(), 2);
    EXPECT_EQ(s.ends, 1);
    EXPECT_EQ(s.byes, 0);   // the peer ended it
    EXPECT_EQ(s.channelsDestroyed, 1);
    EXPECT_EQ(s.playersDestroyed, 1);
    std::string out = "x";
    EXPECT_EQ(line_.GetKeys(out, 10, 5, '#'), -2);
    EXPECT_EQ(out, "");
}

TEST_F(SipCallTest, PlayResults) {
    Answered();
    ScriptedSip& s = line_.Sip();
    s.playEnd = true;
    EXPECT_EQ(line_.Play("voc/a.wav", 1, 0), 1);
    EXPECT_EQ(line_.Play("voc\\missing.wav", 1, 0), -1);
    // The log says why, with the name in forward slashes and the path that was looked for.
    const auto err = std::find_if(line_.logged.begin(), line_.logged.end(),
                                  [](const std::string& l) { return l.find("Error") != std::string::npos; });
    ASSERT_NE(err, line_.logged.end());
    EXPECT_EQ(err->rfind("StartPlayFile(voc/missing.wav) Error : file not found: /", 0), 0u) << *err;
    EXPECT_NE(err->find("/voc/missing.wav"), std::string::npos) << *err;
    EXPECT_EQ(err->find("ret="), std::string::npos) << *err;
    EXPECT_EQ(line_.Play("voc/a.wav", 1, 1), -1);   // no sound card
    s.mediaDigits = "5";
    s.playEnd = false;
    EXPECT_EQ(line_.Play("voc/a.wav", 1, 0), 0);   // a key stopped it
    const int players = s.players;
    EXPECT_EQ(line_.Play("voc/a.wav", 1, 0), 1);   // keys already waiting: nothing played
    EXPECT_EQ(s.players, players);
    EXPECT_EQ(s.players, s.playersDestroyed);
}

// A loop play that cannot start once the call has ended (its media is gone) keeps no player.
TEST_F(SipCallTest, LoopPlayThatCannotStartKeepsNoPlayer) {
    Answered();
    ScriptedSip& s = line_.Sip();
    ASSERT_EQ(line_.StartLoopPlay("voc/a.wav", 0), 0);
    line_.StopPlay();
    s.state = 6;   // the peer hangs up
    EXPECT_EQ(line_.KeysLen(), 0);
    ASSERT_EQ(line_.CallState(), 2);
    s.playStartResult = -2;   // the engine holds no such channel now
    EXPECT_EQ(line_.ReLoopPlay(), -3);
    EXPECT_EQ(s.players, s.playersDestroyed);
    EXPECT_EQ(line_.StartLoopPlay("voc/a.wav", 0), -2);
    EXPECT_EQ(s.players, s.playersDestroyed);
    EXPECT_EQ(line_.Play("voc/a.wav", 1, 0), -2);
    EXPECT_EQ(s.players, 4);
    EXPECT_EQ(s.players, s.playersDestroyed);
}

TEST_F(SipCallTest, PeerMessageAndRtpCountsComeFromTheCallsChannels) {
    int received = 7, sent = 7;
    EXPECT_EQ(line_.SipGetRtpCount(received, sent), -1);   // no media yet
    EXPECT_EQ(received + sent, 0);
    Answered();
    ScriptedSip& s = line_.Sip();
    s.rtpReceived = 12, s.rtpSent = 75;
    EXPECT_EQ(line_.SipGetRtpCount(received, sent), 0);
    EXPECT_EQ(received, 12);
    EXPECT_EQ(sent, 75);
    s.peerMsg = "ACK sip:line@127.0.0.1 SIP/2.0\r\n\r\n";
    std::string addr, msg;
    EXPECT_EQ(line_.SipGetPeerMsg(addr, msg, 4096), int(s.peerMsg.size()));
    EXPECT_EQ(addr, "127.0.0.2:5060");
    EXPECT_EQ(msg, s.peerMsg);
}

TEST_F(SipCallTest, KeysFromInfoAndMediaIntoOneBuffer) {
    Answered();
    ScriptedSip& s = line_.Sip();
    s.info = "4";
    s.mediaDigits = "5x#9";   // only keys are taken from the media channel
    std::string out;
    EXPECT_EQ(line_.GetKeys(out, 10, 5, '#'), 2);
    EXPECT_EQ(out, "45");
    EXPECT_EQ(line_.KeysLen(), 1);   // the 9 waits for the next collection
}

TEST_F(SipCallTest, GetKeysTimesOut) {
    Answered();
    line_.keyTime = 5;
    std::string out = "x";
    const int64_t t0 = plat::NowMs();
    EXPECT_EQ(line_.GetKeys(out, 10, 0, '#'), -1);
    const int64_t took = plat::NowMs() - t0;
    EXPECT_GT(took, 5000);
    EXPECT_LT(took, 5300);
    EXPECT_EQ(out, "");
    // The maximum time counts from the start even while keys keep coming.
    line_.keyTime = 0;
    line_.Sip().onRead = [](ScriptedSip& sip, int n) {
        if (n % 10 == 0) sip.info += "1";
    };
    EXPECT_EQ(line_.GetKeys(out, 100, 3, '#'), -1);
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(line_.KeysLen(), 0);
}

TEST(LineKeys, CollectionTable) {
    struct Row { const char* keys; int max; char term; int n; const char* out; const char* rest; };
    const Row rows[] = {
        {"12#34", 10, '#', 2, "12", "34"},
        {"12*", 10, '*', 3, "12*", ""},
        {"12#", 10, '*', 2, "12", ""},
        {"12.", 10, '*', 3, "12.", ""},
        {"123456", 4, 0, 4, "1234", "56"},
        {"12#", 3, 0, 3, "12#", ""},   // no end key: "#" is a key like the others
        {"1234", 0, '#', 1, "1", "234"},
        {"5", -3, '#', 1, "5", ""},
        {"#", 10, '#', 0, "", ""},
        {"123", 10, '#', -1, "", "123"},   // not yet
        {"1A9", 10, 'A', 2, "1A", "9"},
    };
    for (const Row& r : rows) {
        std::string buf = r.keys, out;
        EXPECT_EQ(TakeCollectedKeys(buf, out, r.max, r.term), r.n) << r.keys;
        EXPECT_EQ(out, r.out) << r.keys;
        EXPECT_EQ(buf, r.rest) << r.keys;
    }
}

TEST(LineKeys, BufferHoldsAtMost1027Keys) {
    std::string buf;
    EXPECT_EQ(AppendKeys(buf, std::string(1000, '1'), false), 0u);
    EXPECT_EQ(AppendKeys(buf, std::string(100, '2'), false), 73u);
    EXPECT_EQ(buf.size(), kKeyCapacity);
    EXPECT_EQ(AppendKeys(buf, "3", true), 1u);
    std::string keys;
    AppendKeys(keys, "1a*#E D9", true);
    EXPECT_EQ(keys, "1*#D9");
}

TEST(SipOutCall, Outcomes) {
    plat::ManualClock clock;
    plat::SetClockSource(&clock);
    struct Row { const char* what; int finalState; int code; int result; int callState; int64_t minMs; };
    const Row rows[] = {
        {"answered", 4, 200, 0, 1, 0},
        {"busy", 5, 486, -6, 2, 0},
        {"bye sent", 7, 0, -8, 2, 0},
        {"failed", 8, 0, -6, 2, 0},
        {"never answers", 2, 180, -2, 2, 45000},
    };
    for (const Row& r : rows) {
        ScriptedSipLine line;
        ScriptedSip& s = line.Sip();
        s.onRead = [&r](ScriptedSip& sip, int n) {
            if (sip.type == 1 && sip.state == 1 && n > 3) {
                sip.state = r.finalState;
                sip.ansCode = r.code;
                if (r.finalState == 4) sip.oa = 4, sip.oaNew = 1;
            }
        };
        const int64_t t0 = plat::NowMs();
        EXPECT_EQ(line.OutCall("sip:x@127.0.0.2", 0, 0), r.result) << r.what;
        EXPECT_EQ(line.CallState(), r.callState) << r.what;
        EXPECT_GE(plat::NowMs() - t0, r.minMs) << r.what;
        EXPECT_LT(plat::NowMs() - t0, r.minMs + 1000) << r.what;
        EXPECT_EQ(s.dialled, "sip:x@127.0.0.2");
        if (r.finalState == 5) {
            EXPECT_EQ(line.answerCode, 486);
        }
        if (r.finalState == 4) {
            EXPECT_EQ(s.channels, 1);
        }
        if (r.finalState == 2) {
            EXPECT_EQ(s.cancels, 1) << "an unanswered call is cancelled";
        }
    }
    plat::SetClockSource(nullptr);
}

TEST_F(SipCallTest, OutCallEndedByAHangupRequestGivesMinus2) {
    ScriptedSip& s = line_.Sip();
    s.onRead = [this](ScriptedSip& sip, int n) {
        if (sip.type == 1 && n == 20) line_.RequestHangup();
    };
    EXPECT_EQ(line_.OutCall("sip:x@127.0.0.2", 0, 0), -2);
    EXPECT_EQ(line_.CallState(), 2);
    EXPECT_EQ(s.cancels, 1);
}

TEST_F(SipCallTest, DialByTheCallerIdsAccount) {
    // 8001 needs no registration; 8002 registers, and the stack (not started) reports it
    // unregistered.
    for (int id : {1, 2}) {
        TagSipReg r;
        r.id = id;
        r.regFlag = id - 1;
        r.account = "800" + std::to_string(id);
        r.aor = "sip:" + r.account + "@corp";
        SipAccounts().Add(r);
    }
    struct Case {
        const char* caller;
        int result, callOuts, byAccount;
    } cases[] = {{"8001", 0, 1, 1}, {"8002", -2, 0, 0}, {"5551234", 0, 1, 0}};
    for (const Case& c : cases) {
        ScriptedSipLine line;
        ScriptedSip& s = line.Sip();
        line.SetCallerId(c.caller);
        line.SetFirstCalleeId("sip:front@corp", 0);
        EXPECT_EQ(line.Dial("sip:x@127.0.0.2"), c.result) << c.caller;
        EXPECT_EQ(s.callOuts, c.callOuts) << c.caller;
        EXPECT_EQ(s.byAccount, c.byAccount) << c.caller;
        if (c.byAccount) {
            EXPECT_EQ(s.fromAddr, "sip:front@corp");
        }
    }
    SipAccounts().Clear();
}

TEST_F(SipCallTest, RenegotiationKeepsOrReplacesTheChannel) {
    Answered();
    ScriptedSip& s = line_.Sip();
    s.oaNew = 1;   // the same media again
    line_.PollState();
    EXPECT_EQ(s.channels, 1);
    s.port = 4010;
    s.oaNew = 1;
    line_.PollState();
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(s.channelsDestroyed, 1);
    EXPECT_TRUE(line_.IsMediaOk());
}

// The peer takes no audio for a while (port 0 or inactive, reported as port 0): the channel and
// its play stay, only sending stops; the same media again resumes it, new media restarts it.
TEST_F(SipCallTest, PeerWithoutAudioStopsSendingUntilItTakesAudioAgain) {
    Answered();
    ScriptedSip& s = line_.Sip();
    s.port = 0;
    s.oaNew = 1;
    line_.PollState();
    s.oaNew = 1;   // said twice: switched once
    line_.PollState();
    EXPECT_EQ(s.sendingSwitches, std::vector<bool>{false});
    EXPECT_EQ(s.channels, 1);
    EXPECT_EQ(s.channelsDestroyed, 0);
    EXPECT_TRUE(line_.IsMediaOk());
    s.port = 4000;
    s.oaNew = 1;
    line_.PollState();
    EXPECT_EQ(s.sendingSwitches, (std::vector<bool>{false, true}));
    EXPECT_EQ(s.channels, 1);
    // Held again, then back at another address: a new channel, which sends from its start.
    s.port = 0;
    s.oaNew = 1;
    line_.PollState();
    s.port = 4010;
    s.oaNew = 1;
    line_.PollState();
    EXPECT_EQ(s.sendingSwitches, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(s.channels, 2);
}

// A call on hold from its first offer (c=0.0.0.0, reported as port 0) is answered with a channel
// that runs without a peer and sends nothing, so a prompt plays at its pace; the peer's first
// address goes to that channel and the prompt plays on to its end.
TEST_F(SipCallTest, CallHeldFromItsStartPlaysAndResumesAtTheFirstAddress) {
    ScriptedSip& s = line_.Sip();
    s.ip = "0.0.0.0";
    s.port = 0;
    Answered();
    EXPECT_EQ(s.startedTo, std::vector<std::string>{"0.0.0.0:0"});
    EXPECT_EQ(s.sendingSwitches, std::vector<bool>{false});
    EXPECT_TRUE(line_.IsMediaOk());
    s.oaNew = 1;   // a re-INVITE still on hold changes nothing
    line_.PollState();
    EXPECT_EQ(s.sendingSwitches, std::vector<bool>{false});
    // During the prompt the peer names an address; later the prompt ends.
    const int from = s.reads;
    s.onRead = [from](ScriptedSip& sip, int n) {
        if (n == from + 3) sip.ip = "127.0.0.2", sip.port = 4000, sip.oaNew = 1;
        if (n == from + 6) sip.playEnd = true;
    };
    EXPECT_EQ(line_.Play("prompt.wav", 0, 0), 1);
    EXPECT_EQ(s.remotes, std::vector<std::string>{"127.0.0.2:4000"});
    EXPECT_EQ(s.sendingSwitches, (std::vector<bool>{false, true}));
    EXPECT_EQ(s.channels, 1);
    EXPECT_EQ(s.players, 1);
    // From then on it is a call like any other: a new address is a new channel.
    s.onRead = nullptr;
    s.port = 4010;
    s.oaNew = 1;
    line_.PollState();
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(s.remotes.size(), 1u);
}

TEST_F(SipCallTest, MediaThatCannotBeServedIsRefusedWith488) {
    ScriptedSip& s = line_.Sip();
    s.ip = "127.000.000.0001234";   // as long as the stack's buffer holds: maybe cut
    s.Ring();
    // The refused call is no call: the line would wait on; the test stops it there.
    s.onEnd = [this](ScriptedSip&) { line_.SetStop(true); };
    EXPECT_EQ(line_.WaitRing(1), 0);
    EXPECT_EQ(s.rejects, std::vector<int>{488});
    EXPECT_EQ(s.accepts, 0);
    EXPECT_EQ(line_.CallState(), 2);
    EXPECT_EQ(s.ends, 1);

    ScriptedSipLine noCodec;
    noCodec.Sip().payload = -1;   // the offer names no codec of ours
    noCodec.Sip().Ring();
    noCodec.Sip().onEnd = [&noCodec](ScriptedSip&) { noCodec.SetStop(true); };
    EXPECT_EQ(noCodec.WaitRing(1), 0);
    EXPECT_EQ(noCodec.Sip().rejects, std::vector<int>{488});
    EXPECT_EQ(noCodec.Sip().accepts, 0);
}

TEST_F(SipCallTest, MediaThatCannotStartIsRefusedWith503) {
    // No RTP port or descriptor for the channel: the caller hears 503, never a silent 200.
    for (const bool createFails : {true, false}) {
        ScriptedSipLine line;
        ScriptedSip& s = line.Sip();
        (createFails ? s.channelCreateResult : s.channelStartResult) = -1;
        s.Ring();
        s.onEnd = [&line](ScriptedSip&) { line.SetStop(true); };
        EXPECT_EQ(line.WaitRing(1), 0);
        EXPECT_EQ(s.rejects, std::vector<int>{503}) << createFails;
        EXPECT_EQ(s.accepts, 0);
        EXPECT_EQ(s.channelsDestroyed, createFails ? 0 : 1);
        EXPECT_FALSE(line.IsMediaOk());
        // The next call, with media back, is answered.
        s.channelCreateResult = s.channelStartResult = 0;
        line.SetStop(false);
        s.onEnd = nullptr;
        s.Ring();
        EXPECT_EQ(line.WaitRing(1), 0);
        EXPECT_EQ(s.accepts, 1);
        EXPECT_TRUE(line.IsMediaOk());
    }
}

TEST_F(SipCallTest, RecordLimitsAndMissingMedia) {
    EXPECT_EQ(line_.Record("rec/a.wav", 3, 1), -2);   // no call, no media
    Answered();
    ScriptedSip& s = line_.Sip();
    s.onRead = [](ScriptedSip& sip, int n) { sip.recBytes = n * 800; };
    EXPECT_EQ(line_.Record("rec/a.wav", 3, 1), 1);   // the limit, reached between polls
    s.onRead = nullptr;
    s.recBytes = 1;
    EXPECT_EQ(line_.Record("rec/b.wav", 0, 1), 1);   // 0 s: ends once any audio arrived
    s.recBytes = 0;
    s.mediaDigits = "1";
    EXPECT_EQ(line_.Record("rec/c.wav", 30, 1), 0);   // a key stopped it
}

// The media engine makes a recording's file as it makes the recorder. A line without audio
// makes no recorder, so a file already there stays; a recording that cannot start takes its
// empty file with it; one that started keeps its file.
TEST_F(SipCallTest, ARecordingThatDoesNotStartLeavesNoFile) {
    LinesTestDir dir;
    ScriptedSip& s = line_.Sip();
    s.makesFiles = true;
    LinesTestDir::Write("old.wav", "an earlier recording");
    EXPECT_EQ(line_.Record("new.wav", 3, 1), -2);   // no call, no media
    EXPECT_EQ(line_.StartRecord("old.wav", 3), -2);
    EXPECT_EQ(s.recorders, 0);
    EXPECT_FALSE(std::filesystem::exists("new.wav"));
    EXPECT_EQ(LinesTestDir::Read("old.wav"), "an earlier recording");

    Answered();
    s.recStartResult = -2;   // the channel went away
    EXPECT_EQ(line_.StartRecord("gone.wav", 3), -2);
    EXPECT_EQ(s.recordersDestroyed, 1);
    EXPECT_FALSE(std::filesystem::exists("gone.wav"));
    s.recStartResult = 0;
    EXPECT_EQ(line_.StartRecord("kept.wav", 3), 0);
    line_.StopPlay();
    EXPECT_TRUE(std::filesystem::exists("kept.wav"));
}

// A file that cannot be created (a folder that cannot be written): the media engine's code, and
// no recorder left behind.
TEST_F(SipCallTest, RecordIntoAFileThatCannotBeCreatedFails) {
    Answered();
    ScriptedSip& s = line_.Sip();
    s.recStartResult = -10;
    EXPECT_EQ(line_.Record("/proc/rec/a.wav", 3, 1), -10);
    EXPECT_EQ(s.recordersDestroyed, 1);
    EXPECT_EQ(line_.StartRecord("/proc/rec/b.wav", 3), -10);
    EXPECT_EQ(s.recordersDestroyed, 2);
    line_.StopPlay();   // nothing left to stop
    EXPECT_EQ(s.recordersDestroyed, 2);
}

TEST_F(SipCallTest, LocalRtpAddress) {
    line_.SipSetRtpAddr("10.0.0.9:7000", 0, "");
    EXPECT_EQ(line_.LocalAddr(), "10.0.0.9");
    EXPECT_EQ(line_.RtpPort(), 30000);
    line_.SipSetRtpAddr("", 31000, "8");
    EXPECT_EQ(line_.RtpPort(), 31000);
    // While ringing, a new address answers again; a longer address holding the old one is new.
    line_.Sip().Ring();
    std::string a, b;
    line_.IsRinging(a, b);
    const size_t before = line_.Sip().answers.size();
    line_.SipSetRtpAddr("10.0.0.9", 0, "");
    EXPECT_EQ(line_.Sip().answers.size(), before);
    line_.SipSetRtpAddr("10.0.0.99", 0, "");
    EXPECT_EQ(line_.Sip().answers.size(), before + 1);
    EXPECT_EQ(line_.Sip().answers.back(), "10.0.0.99:31000");
}

}  // namespace
