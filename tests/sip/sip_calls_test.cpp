// Incoming and outgoing calls through the dispatcher, transactions and channel states.
#include "sip_stack_fixture.h"

#include <set>

namespace {

using Calls = StackTest;

TEST_F(Calls, NewInvitesTakeTheLowestIdleChannelAndGetTrying) {
    // Receive passes on the dispatcher's verdict. 1 means the message was handled, even if the
    // answer is a refusal. The tests below also meet -3 for a quick repeat and -20 for text that
    // is no SIP.
    EXPECT_EQ(Receive(Request("INVITE", "a1@h", "z9hG4bK-1", 1, "", Sdp())), 1);
    EXPECT_EQ(Receive(Request("INVITE", "a2@h", "z9hG4bK-2", 1, "", Sdp())), 1);
    EXPECT_EQ(Ch(1).Type(), kTypeIn);
    EXPECT_EQ(Ch(1).CallStateByte(), kStInvite);
    EXPECT_EQ(Ch(2).Type(), kTypeIn);
    EXPECT_EQ(SentStarting("SIP/2.0 100 Trying").size(), 2u);
    // Channel 1 is released; the next call lands on it again, not on channel 3.
    Ch(1).End();
    // 5100 ms outlasts the 5 s for which an ended call keeps its user, so the old call is gone
    // entirely before the third INVITE arrives.
    Run(5100);
    EXPECT_EQ(Ch(1).Type(), kTypeIdle);
    EXPECT_EQ(Receive(Request("INVITE", "a3@h", "z9hG4bK-3", 1, "", Sdp())), 1);
    EXPECT_EQ(Ch(1).Type(), kTypeIn);
    EXPECT_EQ(Ch(3).Type(), kTypeIdle);
}

TEST_F(Calls, TheTcpConnectionOfACallIsInUseUntilTheCallEnds) {
    const std::string text = Request("INVITE", "t1@h", "z9hG4bK-t1", 1, "", Sdp());
    // The message is queued by hand because the sender's address matters here. The "0:" in front
    // belongs to the address text and has to come back unchanged as the connection's key below.
    driver->PushRawMsg(TagRawMsg(TagNetAddr::FromParts("0:127.0.0.2:5062"), text.data(), int(text.size())));
    ASSERT_EQ(driver->ProcRecvRawMsg(), 1);
    // This second call is still up when the keys are read, so the set of exactly one key also
    // shows that a UDP call adds none.
    Receive(Request("INVITE", "u1@h", "z9hG4bK-u1", 1, "", Sdp()));   // over UDP: no connection
    std::set<std::string> keys;
    driver->ConnectionsInUse(keys);
    EXPECT_EQ(keys, std::set<std::string>{"0:127.0.0.2:5062"});
    Ch(1).End();
    Run(5100);
    // The set is emptied first so that the result of the earlier query cannot be mistaken for a
    // connection still in use.
    keys.clear();
    driver->ConnectionsInUse(keys);
    EXPECT_TRUE(keys.empty());
}

TEST_F(Calls, AnsweredCallRetransmits200UntilAckAndHangsUpOnBye) {
    Receive(Request("INVITE", "b1@h", "z9hG4bK-b1", 1, "", Sdp()));
    // The local SDP has to be set before the 180 goes out, because the provisional response
    // already carries it. The check for port 7000 relies on this order.
    Ch(1).SetLocalSdp(Sdp("127.0.0.1", 7000));
    ASSERT_EQ(Ch(1).Provisional(180), 0);
    EXPECT_EQ(Ch(1).CallStateByte(), kStRinging);
    const auto ring = SentStarting("SIP/2.0 180");
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_NE(ring[0].text.find("m=audio 7000"), std::string::npos);
    // Our side chose this tag. The peer's later ACK and BYE must carry it to belong to the dialog,
    // and the 200 has to repeat it.
    const std::string toTag = ring[0].Parsed().fields.GetParam("To", "tag");
    ASSERT_FALSE(toTag.empty());
    ASSERT_EQ(Ch(1).Accept(), 0);
    EXPECT_EQ(Ch(1).Accept(), -1);   // state 4 is beyond ringing
    EXPECT_EQ(Ch(1).CallStateByte(), kStConnected);
    Run(1600);   // 200 resent after 0.5 s and 1.5 s
    auto oks = SentStarting("SIP/2.0 200 OK");
    ASSERT_EQ(oks.size(), 3u);
    EXPECT_EQ(oks[0].Parsed().fields.GetParam("To", "tag"), toTag);
    // The ACK for a 200 is a transaction of its own in SIP, so it comes with a new branch and
    // finds the call through the dialog, unlike the ACK for a 487 further down.
    EXPECT_EQ(Receive(Request("ACK", "b1@h", "z9hG4bK-b1ack", 1, toTag, "", "", "ACK")), 1);
    // The next repeat would be due 3.5 s after the answer. This run reaches 6.6 s, so a timer left
    // running would show up as a fourth 200.
    Run(5000);
    EXPECT_EQ(SentStarting("SIP/2.0 200 OK").size(), 3u);
    EXPECT_EQ(Ch(1).CallStateByte(), kStConnected);
    // The peer hangs up: 200 for the BYE, state 6; our own BYE is then refused.
    EXPECT_EQ(Receive(Request("BYE", "b1@h", "z9hG4bK-b1bye", 2, toTag)), 1);
    EXPECT_EQ(Ch(1).CallStateByte(), kStPeerBye);
    // Three of these belong to the INVITE, the fourth answers the BYE.
    EXPECT_EQ(SentStarting("SIP/2.0 200 OK").size(), 4u);
    EXPECT_EQ(Ch(1).Bye(), -1);
    // sip_call_end frees the channel number at once; the ended call keeps its user 5 s after
    // it, not before, and a repeated BYE is still answered then.
    TagBaseTU& ended = Ch(1);
    // The reference is taken before End. Afterwards Ch(1) yields a different object, and only the
    // reference still reaches the ended call.
    ended.End();
    EXPECT_NE(&Ch(1), &ended);
    EXPECT_EQ(Ch(1).Type(), kTypeIdle);
    // 4800 ms and the later 400 ms bracket the 5 s limit: the user still exists at 4.8 s and is
    // gone at 5.2 s, with room for the coarse tick.
    Run(4800);
    EXPECT_EQ(ended.Type(), kTypeIn);
    EXPECT_EQ(Receive(Request("BYE", "b1@h", "z9hG4bK-b1bye", 2, toTag)), 1);
    EXPECT_EQ(SentStarting("SIP/2.0 200 OK").size(), 5u);
    Run(400);
    EXPECT_EQ(ended.Type(), kTypeIdle);
    EXPECT_EQ(ended.CallStateByte(), kStIdle);
}

TEST_F(Calls, RequestWhileRingingLeavesTheCallAnswerable) {
    Receive(Request("INVITE", "u1@h", "z9hG4bK-u1", 1, "", Sdp()));
    Ch(1).Provisional(180);
    const std::string toTag = SentStarting("SIP/2.0 180")[0].Parsed().fields.GetParam("To", "tag");
    // The UPDATE is answered at once while the INVITE is still open. It must not take the INVITE's
    // place as the request that Accept answers.
    EXPECT_EQ(Receive(Request("UPDATE", "u1@h", "z9hG4bK-u2", 2, toTag)), 1);
    EXPECT_EQ(SentStarting("SIP/2.0 200 OK").size(), 1u);
    EXPECT_EQ(Ch(1).Accept(), 0);
    EXPECT_EQ(Ch(1).CallStateByte(), kStConnected);
    const auto oks = SentStarting("SIP/2.0 200 OK");
    ASSERT_EQ(oks.size(), 2u);
    // The CSeq proves which request the second 200 belongs to. With "2 UPDATE" here the caller
    // would go on waiting for an answer to its INVITE.
    EXPECT_NE(oks[1].text.find("CSeq: 1 INVITE"), std::string::npos);
}

TEST_F(Calls, UnacknowledgedOkDoublesUpToT2AndEndsTheCallWithAByeAt32Seconds) {
    Receive(Request("INVITE", "c1@h", "z9hG4bK-c1", 1, "", Sdp()));
    ASSERT_EQ(Ch(1).Accept(), 0);
    Run(31900);
    const auto oks = SentStarting("SIP/2.0 200 OK");
    // The first 200 plus ten repeats. The gaps below add up to 31.5 s, and one more gap of 4 s
    // would end at 35.5 s, after the call has been given up.
    ASSERT_EQ(oks.size(), 11u);
    const uint32_t gap[] = {500, 1000, 2000, 4000, 4000, 4000, 4000, 4000, 4000, 4000};
    for (size_t i = 1; i < oks.size(); ++i) {
        EXPECT_GE(oks[i].tick - oks[i - 1].tick, gap[i - 1]) << i;
        EXPECT_LT(oks[i].tick - oks[i - 1].tick, gap[i - 1] + 60) << i;   // a 60 ms tick late at most
    }
    EXPECT_EQ(Ch(1).CallStateByte(), kStConnected);
    EXPECT_TRUE(SentStarting("BYE ").empty());
    // 64 T1 without ACK: the dialog is ended with a BYE to the caller and the call fails.
    Run(300);
    EXPECT_EQ(Ch(1).CallStateByte(), kStFailed);
    const auto byes = SentStarting("BYE ");
    ASSERT_EQ(byes.size(), 1u);
    const TagSipMsg bye = byes[0].Parsed();
    EXPECT_EQ(bye.callId, "c1@h");
    EXPECT_EQ(bye.requestUri, "sip:peer@127.0.0.2:5062");
    // We are the called side, so the roles turn round in our own request: the caller's tag goes
    // into To, and the tag we put into the To of the 200 goes into From.
    EXPECT_EQ(bye.fields.GetParam("To", "tag"), "peertag");
    EXPECT_EQ(bye.fields.GetParam("From", "tag"), oks[0].Parsed().fields.GetParam("To", "tag"));
    EXPECT_EQ(byes[0].addr.port, 5062u);
    // The BYE is answered so that it is not repeated. The 10 s after it then show that both the
    // 200 and the BYE have come to rest.
    Receive(ResponseTo(byes[0], 200, "OK"));
    Run(10000);
    EXPECT_EQ(SentStarting("SIP/2.0 200 OK").size(), 11u);
    EXPECT_EQ(SentStarting("BYE ").size(), 1u);
}

TEST_F(Calls, EndingTheCallOurselvesStopsRepeatingTheUnacknowledgedOk) {
    // Both ways of ending run on channel 1, one after the other. Each pass leaves the channel idle
    // for the next and uses its own Call-ID, so the second INVITE is no repeat of the first.
    for (const bool bye : {true, false}) {
        SCOPED_TRACE(bye ? "sip_call_bye" : "sip_call_end");
        const std::string id = bye ? "e1@h" : "e2@h";
        Receive(Request("INVITE", id, "z9hG4bK-" + id, 1, "", Sdp()));
        // Emptying the list makes the counts below belong to this pass alone.
        sent.clear();
        ASSERT_EQ(Ch(1).Accept(), 0);
        Run(600);
        ASSERT_EQ(SentStarting("SIP/2.0 200 OK").size(), 2u);
        // A BYE asked for before the ACK waits for it or for the 200's time-out, so the 200 is
        // still repeated until then; sip_call_end alone stops it.
        TagBaseTU& call = Ch(1);
        if (bye) {
            ASSERT_EQ(call.Bye(), 0);
            EXPECT_TRUE(SentStarting("BYE ").empty());
            // The state already says that a BYE was sent although none has left yet. It records
            // the request to hang up, not the message on the wire.
            EXPECT_EQ(call.CallStateByte(), kStByeSent);
        }
        call.End();
        // 40 s go past the 32 s time-out of the 200. In the first pass the held-back BYE must
        // therefore go out although the channel was released long before.
        Run(40000);
        if (bye)
            EXPECT_GT(SentStarting("SIP/2.0 200 OK").size(), 2u);
        else
            EXPECT_EQ(SentStarting("SIP/2.0 200 OK").size(), 2u);
        EXPECT_EQ(SentStarting("BYE ").empty(), !bye);   // after the time-out, unanswered here
        EXPECT_EQ(call.Type(), kTypeIdle);
    }
}

TEST_F(Calls, CancelWhileRingingGives487AndState3) {
    const std::string invite = Request("INVITE", "d1@h", "z9hG4bK-d1", 1, "", Sdp());
    Receive(invite);
    Ch(1).Provisional(180);
    // The CANCEL repeats the branch and CSeq number of the INVITE, which is how SIP names the
    // transaction to be cancelled. Two answers follow: 200 for the CANCEL itself and 487 for the
    // INVITE.
    EXPECT_EQ(Receive(Request("CANCEL", "d1@h", "z9hG4bK-d1", 1, "", "", "", "CANCEL")), 1);
    EXPECT_EQ(Ch(1).CallStateByte(), kStCancelled);
    ASSERT_EQ(SentStarting("SIP/2.0 487 Request Terminated").size(), 1u);
    const auto ok = SentStarting("SIP/2.0 200 OK");
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_NE(ok[0].text.find("CSeq: 1 CANCEL"), std::string::npos);
    EXPECT_EQ(Ch(1).Accept(), -1);
    // 487 is repeated until its ACK (same branch as the INVITE), then not again.
    Run(600);
    EXPECT_EQ(SentStarting("SIP/2.0 487").size(), 2u);
    // The tag here is just "x". The branch shared with the INVITE is what ties this ACK to the
    // 487.
    Receive(Request("ACK", "d1@h", "z9hG4bK-d1", 1, "x", "", "", "ACK"));
    Run(5000);
    EXPECT_EQ(SentStarting("SIP/2.0 487").size(), 2u);
    EXPECT_EQ(Ch(1).CallStateByte(), kStCancelled);
}

// Every change of a channel's call type or state is announced with the channel's number, once,
// after the change; a store of the same value is no change.
struct Announced {
    // One announcement: the channel number and what the channel showed at that moment. Type and
    // state are -1 if the driver has no such channel.
    int ch, type, state;
    // Needed to compare whole lists of announcements with EXPECT_EQ.
    bool operator==(const Announced&) const = default;
};
// The callback is handed nothing but a channel number, so it reaches the log and the driver
// through these two globals. A test must set g_announcer before it registers NoteChange, which
// uses it unchecked.
std::vector<Announced> g_announced;
TagUADriver* g_announcer = nullptr;
void NoteChange(int ch) {
    // The channel is read inside the callback, not afterwards. An announcement made before the
    // change was stored would therefore record the old values and fail the comparison.
    TagBaseTU* tu = g_announcer->GetChannel(ch);
    g_announced.push_back({ch, tu ? tu->Type() : -1, tu ? tu->CallStateByte() : -1});
}

TEST_F(Calls, ChannelChangesAreAnnounced) {
    g_announced.clear();
    g_announcer = driver.get();
    TagUADriver::SetChannelChangeFn(&NoteChange);
    Receive(Request("INVITE", "w1@h", "z9hG4bK-w1", 1, "", Sdp()));
    Receive(Request("INVITE", "w2@h", "z9hG4bK-w2", 1, "", Sdp()));
    Ch(1).Provisional(180);
    Ch(1).Provisional(183);   // ringing already
    Receive(Request("CANCEL", "w1@h", "z9hG4bK-w1", 1, "", "", "", "CANCEL"));
    Ch(1).End();
    Run(5100);
    // From here on nothing is recorded, which is why the expected list has no idle entry for
    // channel 2. The function is set on the class, not on this driver, so it must not stay behind
    // for later tests.
    TagUADriver::SetChannelChangeFn(nullptr);
    Ch(2).End();
    Run(5100);
    // A claimed channel shows no state until its INVITE is set up, never an earlier call's;
    // after sip_call_end the number is idle at once and the ended call's end phase is not
    // announced.
    const std::vector<Announced> want = {
        {1, kTypeIn, kStIdle}, {1, kTypeIn, kStInvite}, {2, kTypeIn, kStIdle},
        {2, kTypeIn, kStInvite}, {1, kTypeIn, kStRinging},
        {1, kTypeIn, kStCancelled}, {1, kTypeIdle, kStIdle},
    };
    EXPECT_EQ(g_announced, want);
}

// In a call whose state stays, a digit by INFO and a re-INVITE's offer are announced too (a
// repeated INFO, no digit, is not); the announcement comes once the news can be read.
TEST_F(Calls, DigitsAndOffersOfAnAnsweredCallAreAnnounced) {
    Receive(Request("INVITE", "n1@h", "z9hG4bK-n1", 1, "", Sdp()));
    Ch(1).SetLocalSdp(Sdp("127.0.0.1", 7000));
    ASSERT_EQ(Ch(1).Accept(), 0);
    const std::string toTag = SentStarting("SIP/2.0 200")[0].Parsed().fields.GetParam("To", "tag");
    Receive(Request("ACK", "n1@h", "z9hG4bK-n1ack", 1, toTag, "", "", "ACK"));
    uint32_t flag = 0;
    // The offer of the first INVITE has already raised the new-media flag. It is read and cleared
    // here so that the flag seen at the end can only come from the re-INVITE.
    Ch(1).OaState(&flag);
    Ch(1).ClearOaNewFlag();
    g_announced.clear();
    g_announcer = driver.get();
    TagUADriver::SetChannelChangeFn(&NoteChange);
    // Kept in a variable so that the repeat is the same message to the last byte.
    const std::string info = Request("INFO", "n1@h", "z9hG4bK-n1i", 2, toTag, "Signal=5\r\n");
    Receive(info);
    EXPECT_EQ(g_announced.size(), 1u);
    Receive(info);   // a repeat
    EXPECT_EQ(g_announced.size(), 1u);
    Receive(Request("INVITE", "n1@h", "z9hG4bK-n1r", 3, toTag, Sdp("127.0.0.2", 4010)));
    TagUADriver::SetChannelChangeFn(nullptr);
    ASSERT_EQ(g_announced.size(), 2u);
    // Type and state are those of before; the entry exists only because there is new media. The
    // parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(g_announced[1], (Announced{1, kTypeIn, kStConnected}));
    EXPECT_EQ(Ch(1).OaState(&flag), 4);   // answered by the stack: new media for the line
    EXPECT_EQ(flag, 1u);
    char digits[8] = {};
    // One digit, although the INFO arrived twice.
    EXPECT_EQ(Ch(1).TakeDigits(digits, sizeof digits), 1);
}

TEST_F(Calls, RepeatedInviteIsDroppedWithin300msAndAnsweredAgainLater) {
    const std::string invite = Request("INVITE", "e1@h", "z9hG4bK-e1", 1, "", Sdp());
    Receive(invite);
    // The clock counts microseconds, so this is 200 ms.
    clock.Advance(200000);
    EXPECT_EQ(Receive(invite), -3);
    clock.Advance(200000);
    // This copy comes 400 ms after the handled INVITE but only 200 ms after the dropped one. That
    // it is handled shows that a dropped repeat does not extend the 300 ms.
    EXPECT_EQ(Receive(invite), 1);
    EXPECT_EQ(SentStarting("SIP/2.0 100 Trying").size(), 2u);
    // A different request of the dialog within 300 ms is handled.
    EXPECT_EQ(Receive(Request("INFO", "e1@h", "z9hG4bK-e1i", 2, "t", "Signal=5\r\n")), 1);
    char digits[8] = {};
    EXPECT_EQ(Ch(1).TakeDigits(digits, sizeof digits), 1);
    EXPECT_STREQ(digits, "5");
}

TEST_F(Calls, ThousandTwentyFifthInviteGets503) {
    // One INVITE for each of the 1024 channels, each with its own Call-ID and branch so that every
    // one counts as a new call.
    for (int i = 1; i <= 1024; ++i)
        Receive(Request("INVITE", "f" + std::to_string(i) + "@h", "z9hG4bK-f" + std::to_string(i),
                        1, "", Sdp()));
    EXPECT_EQ(Ch(1024).Type(), kTypeIn);
    EXPECT_TRUE(SentStarting("SIP/2.0 503").empty());
    // The result is still 1: refusing a call with 503 counts as handling the message.
    EXPECT_EQ(Receive(Request("INVITE", "f1025@h", "z9hG4bK-f1025", 1, "", Sdp())), 1);
    const auto busy = SentStarting("SIP/2.0 503 Service Unavailable");
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0].Parsed().callId, "f1025@h");
}

TEST_F(Calls, RequestsOutsideAnyDialog) {
    EXPECT_EQ(Receive(Request("BYE", "g1@h", "z9hG4bK-g1", 2, "t")), 1);
    EXPECT_EQ(SentStarting("SIP/2.0 481 Call Leg Does not Exist").size(), 1u);
    EXPECT_EQ(Receive(Request("OPTIONS", "g2@h", "z9hG4bK-g2", 1)), 1);
    EXPECT_EQ(SentStarting("SIP/2.0 200 OK").size(), 1u);
    const size_t before = sent.size();
    // The total number of messages is compared instead of looking for a certain answer, so a reply
    // of whatever kind to the ACK would be noticed.
    EXPECT_EQ(Receive(Request("ACK", "g3@h", "z9hG4bK-g3", 1, "t")), 1);
    EXPECT_EQ(sent.size(), before);   // a stray ACK is never answered
    EXPECT_EQ(Receive("garbage that is no SIP\r\n\r\n"), -20);
}

TEST_F(Calls, BrokenMessagesAreDroppedWithoutTakingAChannel) {
    const std::string good = Request("INVITE", "k1@h", "z9hG4bK-k1", 1, "", Sdp());
    // Cuts one header out of the good INVITE, from its name up to and including the line end; the
    // 2 is the length of CR LF. The header must exist in the message, or erase throws.
    auto without = [&](const std::string& header) {
        std::string t = good;
        const size_t at = t.find(header + ": ");
        t.erase(at, t.find("\r\n", at) + 2 - at);
        return t;
    };
    // A request with a Via to answer along is refused 400; the rest cannot be answered at all.
    const struct {
        std::string text;
        bool answered;
    } cases[] = {
        {without("Call-ID"), true},
        {without("CSeq"), true},
        {without("Via"), false},
        {"INVITE sip:x SIP/2.0\r\n\r\n", false},
        {"SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-x\r\n\r\n", false},
        {std::string("INVITE sip:x SIP/2.0\r\nVia: ") + std::string(5000, 'v') + "\r\n\r\n", false},
        {good.substr(0, 40), false},
    };
    for (const auto& c : cases) {
        sent.clear();
        // Only the sign is checked, since the cases fail for different reasons. What matters is
        // that none counts as handled.
        EXPECT_LT(Receive(c.text), 0) << c.text.substr(0, 60);
        ASSERT_EQ(sent.size(), c.answered ? 1u : 0u) << c.text.substr(0, 60);
        if (c.answered) {
            EXPECT_EQ(sent[0].StartLine(), "SIP/2.0 400 Missing Required Header");
        }
    }
    // One check after the loop covers all cases, because a channel taken by one of them would
    // still be in use.
    EXPECT_EQ(Ch(1).Type(), kTypeIdle);
    sent.clear();
    // A To or From without the usual brackets still gets its call.
    std::string odd = good;
    // 28 is the length of the text searched for, so the whole header value is replaced, brackets
    // and port included.
    odd.replace(odd.find("To: <sip:svc@127.0.0.1:5060>"), 28, "To: sip:svc@127.0.0.1");
    EXPECT_EQ(Receive(odd), 1);
    EXPECT_EQ(Ch(1).Type(), kTypeIn);
}

TEST_F(Calls, FullReceiveQueueDropsWhatComesBeyondItsBound) {
    const std::string opt = Request("OPTIONS", "q@h", "z9hG4bK-q", 1);
    const TagRawMsg raw(std::string("127.0.0.2:5062"), opt.data(), int(opt.size()));
    // Five messages more than fit. The surplus must vanish without pushing the size over the
    // bound.
    for (size_t i = 0; i < TagUADriver::kQueueMax + 5; ++i) driver->PushRawMsg(raw);
    EXPECT_EQ(driver->QueueSize(), TagUADriver::kQueueMax);
    EXPECT_EQ(driver->ProcRecvRawMsg(), 1);
    // Handling one message has made room for one, so this push is accepted and the queue is
    // exactly full again.
    driver->PushRawMsg(raw);
    EXPECT_EQ(driver->QueueSize(), TagUADriver::kQueueMax);
}

TEST_F(Calls, ViaOfAnotherPortGetsReceivedAndRport) {
    Receive(Request("OPTIONS", "h1@h", "z9hG4bK-h1", 1), "127.0.0.2:40000");
    const auto ok = SentStarting("SIP/2.0 200 OK");
    ASSERT_EQ(ok.size(), 1u);
    const TagSipMsg m = ok[0].Parsed();
    EXPECT_EQ(m.fields.GetParam("Via", "received"), "127.0.0.2");
    EXPECT_EQ(m.fields.GetParam("Via", "rport"), "40000");
    // The answer goes to the port the request really came from. That is the port reported in
    // rport, not the one the sender wrote into its Via.
    EXPECT_EQ(ok[0].addr.port, 40000u);
}

TEST_F(Calls, UnansweredCallFollowsTheRetransmissionScheduleAndFailsAt32s) {
    const uint32_t t0 = plat::GetTickCount();
    ASSERT_EQ(Ch(1).CallOut("1000", "sip:2000@127.0.0.3:5099", Sdp("127.0.0.1", 7000)), 0);
    EXPECT_EQ(Ch(1).Type(), kTypeOut);
    EXPECT_EQ(Ch(1).CallStateByte(), kStInvite);
    Run(31900);
    auto invites = SentStarting("INVITE ");
    ASSERT_EQ(invites.size(), 11u);
    // Each wait is 500 ms longer than the one before: 500, 1000, 1500 and so on up to 5000, which
    // add up to 27500. The twelfth INVITE would be due at 33000, after the call has failed.
    const uint32_t due[] = {0, 500, 1500, 3000, 5000, 7500, 10500, 14000, 18000, 22500, 27500};
    for (size_t i = 0; i < invites.size(); ++i) {
        const uint32_t at = invites[i].tick - t0;
        EXPECT_GE(at, due[i]) << i;
        // Lateness adds up, because each wait starts from the tick that sent the previous INVITE.
        // The last one, at index 10, may thus be up to 660 ms late.
        EXPECT_LE(at, due[i] + 60 * (i + 1)) << i;   // each interval starts at a 60 ms tick
        EXPECT_EQ(invites[i].addr.ip, "127.0.0.3");
        EXPECT_EQ(invites[i].addr.port, 5099u);
    }
    EXPECT_EQ(Ch(1).CallStateByte(), kStInvite);
    // Ends at 32.9 s: past the failure at 32 s, yet before a twelfth INVITE could be due.
    Run(1000);
    EXPECT_EQ(Ch(1).CallStateByte(), kStFailed);
    EXPECT_EQ(SentStarting("INVITE ").size(), 11u);
    const TagSipMsg inv = invites[0].Parsed();
    // The caller was given as the bare number 1000; the stack has to make a full SIP address of it
    // with its own host.
    EXPECT_NE(inv.fields.GetRaw("From").find("sip:1000@127.0.0.1"), std::string::npos);
}

TEST_F(Calls, OutgoingCallRingsConnectsAndHangsUp) {
    ASSERT_EQ(Ch(1).CallOut("sip:me@127.0.0.1", "sip:you@127.0.0.2:5062", Sdp("127.0.0.1")), 0);
    const SentMsg inv = SentStarting("INVITE ")[0];
    EXPECT_EQ(Receive(ResponseTo(inv, 100, "Trying")), 1);
    Run(2000);
    EXPECT_EQ(SentStarting("INVITE ").size(), 1u);   // 100 stops the retransmissions
    EXPECT_EQ(Receive(ResponseTo(inv, 180, "Ringing")), 1);
    EXPECT_EQ(Ch(1).CallStateByte(), kStRinging);
    EXPECT_EQ(Ch(1).AnswerCode(), 180);
    EXPECT_EQ(Receive(ResponseTo(inv, 200, "OK", Sdp())), 1);
    EXPECT_EQ(Ch(1).CallStateByte(), kStConnected);
    ASSERT_EQ(SentStarting("ACK ").size(), 1u);
    // A repeated 200 (after the repeat window) is acknowledged again; the state stays.
    clock.Advance(500000);
    Receive(ResponseTo(inv, 200, "OK", Sdp()));
    EXPECT_EQ(SentStarting("ACK ").size(), 2u);
    EXPECT_EQ(Ch(1).CallStateByte(), kStConnected);
    uint32_t flag = 0;
    EXPECT_EQ(Ch(1).OaState(&flag), TagSdpOaProc::kDone);
    EXPECT_EQ(flag, 1u);
    ASSERT_EQ(Ch(1).Bye(), 0);
    EXPECT_EQ(Ch(1).CallStateByte(), kStByeSent);
    const auto bye = SentStarting("BYE ");
    ASSERT_EQ(bye.size(), 1u);
    // The tag was learnt from the callee's responses. Without it the callee could not match the
    // BYE to its dialog.
    EXPECT_EQ(bye[0].Parsed().fields.GetParam("To", "tag"), "uastag");
    EXPECT_EQ(Receive(ResponseTo(bye[0], 200, "OK")), 1);
    Run(3000);
    EXPECT_EQ(SentStarting("BYE ").size(), 1u);
    EXPECT_EQ(Ch(1).CallStateByte(), kStByeSent);
}

TEST_F(Calls, BlanksInThePeersContactStayOutOfOurRequestLines) {
    ASSERT_EQ(Ch(1).CallOut("me", "sip:you@127.0.0.2:5062", Sdp("127.0.0.1")), 0);
    const SentMsg inv = SentStarting("INVITE ")[0];
    std::string ok = ResponseTo(inv, 200, "OK", Sdp());
    const std::string contact = "Contact: <sip:callee@127.0.0.2:5062>";
    ok.replace(ok.find(contact), contact.size(), "Contact: <sip:callee@127.0.0.2:5062 1 ACK x>");
    EXPECT_EQ(Receive(ok), 1);
    ASSERT_EQ(Ch(1).Bye(), 0);
    for (const char* method : {"ACK ", "BYE "}) {
        // This local list hides the fixture's member of the same name inside the loop.
        const auto sent = SentStarting(method);
        ASSERT_EQ(sent.size(), 1u) << method;
        EXPECT_EQ(sent[0].StartLine(), std::string(method) + "sip:callee@127.0.0.2:5062 SIP/2.0");
        EXPECT_TRUE(sent[0].Parsed().valid) << sent[0].text;
    }
}

TEST_F(Calls, CancelledOutgoingCallStaysCancelledOn487) {
    ASSERT_EQ(Ch(1).CallOut("me", "sip:you@127.0.0.2:5062", Sdp("127.0.0.1")), 0);
    const SentMsg inv = SentStarting("INVITE ")[0];
    // The provisional response comes first because SIP allows a CANCEL only once the INVITE has
    // had one.
    Receive(ResponseTo(inv, 180, "Ringing"));
    // Channel 2 has no call, so there is nothing to cancel.
    EXPECT_EQ(Ch(2).Cancel(), -1);
    ASSERT_EQ(Ch(1).Cancel(), 0);
    EXPECT_EQ(Ch(1).CallStateByte(), kStCancelled);
    const auto cancel = SentStarting("CANCEL ");
    ASSERT_EQ(cancel.size(), 1u);
    EXPECT_EQ(Receive(ResponseTo(cancel[0], 200, "OK")), 1);
    // The 200 only confirmed the CANCEL. The INVITE is finished by this 487, which gets an ACK of
    // its own and leaves its code in AnswerCode without turning the call into a failed one.
    EXPECT_EQ(Receive(ResponseTo(inv, 487, "Request Terminated")), 1);
    EXPECT_EQ(Ch(1).CallStateByte(), kStCancelled);
    EXPECT_EQ(Ch(1).AnswerCode(), 487);
    EXPECT_EQ(SentStarting("ACK ").size(), 1u);
    // Beyond the 32 s after which an unanswered INVITE fails, so a timer forgotten at the cancel
    // would change the state here.
    Run(35000);
    EXPECT_EQ(Ch(1).CallStateByte(), kStCancelled);
}

TEST_F(Calls, ReliableProvisionalIsAcknowledgedOncePerRSeq) {
    ASSERT_EQ(Ch(1).CallOut("me", "sip:you@127.0.0.2:5062", Sdp("127.0.0.1")), 0);
    const SentMsg inv = SentStarting("INVITE ")[0];
    const std::string rel1 = "Require: 100rel\r\nRSeq: 1\r\n";
    Receive(ResponseTo(inv, 180, "Ringing", "", rel1));
    EXPECT_EQ(SentStarting("PRACK ").size(), 1u);
    // 400 ms carry the repeat past the 300 ms filter, so it does reach the call. It is then the
    // RSeq already seen that prevents a second PRACK.
    clock.Advance(400000);
    Receive(ResponseTo(inv, 180, "Ringing", "", rel1));
    EXPECT_EQ(SentStarting("PRACK ").size(), 1u);
    Receive(ResponseTo(inv, 183, "Progress", "", "Require: 100rel\r\nRSeq: 2\r\n"));
    EXPECT_EQ(SentStarting("PRACK ").size(), 2u);
}

TEST_F(Calls, CallToOwnAddressWithoutRouteIsRefused) {
    EXPECT_EQ(Ch(1).CallOut("me", "sip:you@127.0.0.1", ""), -1);
    // A refused call gives the channel back at once but leaves the failed state readable. Type and
    // state therefore have to be looked at separately.
    EXPECT_EQ(Ch(1).Type(), kTypeIdle);
    EXPECT_EQ(Ch(1).CallStateByte(), kStFailed);
    EXPECT_TRUE(sent.empty());
    // With a route the same callee is reached through it.
    Ch(1).SetOutRoute("", "127.0.0.3:5070");
    // The same channel takes a new call although its state still says failed.
    EXPECT_EQ(Ch(1).CallOut("me", "sip:you@127.0.0.1", ""), 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].addr.ip, "127.0.0.3");
    EXPECT_EQ(sent[0].addr.port, 5070u);
}

TEST(CallIdMatch, PartsBeforeTheAtSignMustBeEqual) {
    // The first @ ends the part that counts, so "abc@h@i" matches "abc@j". Whether there is an @
    // at all counts too: "abc" does not match "abc@h", nor does the empty text match "@".
    struct Case { const char* stored; const char* received; bool match; } cases[] = {
        {"abc@host1", "abc@other", true},   {"abc@host1", "abcd@host1", false},
        {"abc@host1", "abc", false},        {"abc@host1", "ab@host1", false},
        {"abc", "abc", true},               {"abc", "abc@h", false},
        {"abc@h", "xabc@h", false},         {"abc@h@i", "abc@j", true},
        {"a@b", "a@", true},                {"", "@", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CallIdEqual(c.stored, c.received), c.match) << c.stored << " / " << c.received;
        // The dispatcher finds the owner of a received Call-ID by this key: equal exactly when
        // the two match.
        EXPECT_EQ(CallIdKey(c.stored) == CallIdKey(c.received), c.match) << c.stored << " / " << c.received;
    }
}

}  // namespace

namespace {

// Mutated copies of real dialog messages go through the dispatcher and the ticks: nothing may
// crash or hang, whatever the peer sends.
TEST_F(Calls, MutatedMessagesNeverBreakTheDispatcher) {
    // All seeds share one Call-ID so that lightly changed copies still meet the same call. The
    // last one is broken from the start: an RSeq too large for 32 bits, an unclosed Contact and a
    // Content-Length of 5 without a body.
    const std::string seeds[] = {
        Request("INVITE", "r1@h", "z9hG4bK-r1", 1, "", Sdp()),
        Request("CANCEL", "r1@h", "z9hG4bK-r1", 1, "", "", "", "CANCEL"),
        Request("BYE", "r1@h", "z9hG4bK-r2", 2, "t"),
        Request("INFO", "r1@h", "z9hG4bK-r3", 3, "t", "Signal=1\r\n"),
        Request("ACK", "r1@h", "z9hG4bK-r1", 1, "t", "", "", "ACK"),
        "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-r1\r\n"
        "From: <sip:a@b>;tag=1\r\nTo: <sip:c@d>;tag=2\r\nCall-ID: r1@h\r\nCSeq: 1 INVITE\r\n"
        "Require: 100rel\r\nRSeq: 99999999999\r\nContact: <\r\nContent-Length: 5\r\n\r\n",
    };
    // The fixed start value lets a failing run be repeated with the same build.
    uint32_t rnd = 12345;
    // The comma makes the lambda return the second expression, a number from 0 to 65535. It is
    // taken from bits 8 to 23 because the lowest bits of such a generator repeat after very few
    // steps.
    auto next = [&rnd] { return rnd = rnd * 1103515245u + 12345u, (rnd >> 8) & 0xffff; };
    const char noise[] = ":;<>@=\"\r\n ,0";
    for (int i = 0; i < 4000; ++i) {
        std::string m = seeds[next() % std::size(seeds)];
        const int edits = 1 + int(next() % 6);
        // An edit may leave the message empty. The loop must stop then, or the modulo below would
        // divide by zero.
        for (int e = 0; e < edits && !m.empty(); ++e) {
            const size_t at = next() % m.size();
            switch (next() % 4) {
            // The characters are mostly those that separate parts of a SIP message, where a parser
            // is easiest to upset. The - 1 leaves out the closing zero of the array.
            case 0: m[at] = noise[next() % (sizeof noise - 1)]; break;
            case 1: m.erase(at, next() % 20); break;
            case 2: m.insert(at, std::string(next() % 300, noise[next() % (sizeof noise - 1)])); break;
            default: m.resize(at); break;
            }
        }
        Receive(m, "127.0.0." + std::to_string(2 + next() % 3) + ":" + std::to_string(next()));
        // Every fiftieth message the clock runs on, so that timers also fire on calls that broken
        // messages have left half set up.
        if (i % 50 == 0) {
            Run(600);
            // The calls are made whatever state the channels are in, and their results are
            // ignored. Many will be refused; they only have to return.
            for (int ch = 1; ch <= 3; ++ch) {
                Ch(ch).Provisional(180);
                Ch(ch).Accept();
                Ch(ch).Bye();
                Ch(ch).End();
            }
        }
    }
    // Whatever state the calls reached, ending them frees every channel.
    for (int ch = 1; ch <= 1024; ++ch)
        if (Ch(ch).Type() != kTypeIdle) Ch(ch).End();
    Run(5100);
    for (int ch = 1; ch <= 1024; ++ch) EXPECT_EQ(Ch(ch).Type(), kTypeIdle) << ch;
}

}  // namespace
