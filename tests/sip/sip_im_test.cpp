// Instant messages: the received queue, held copies, answers through temporary transactions,
// requests sent outside any call, and MESSAGE sent by account on a channel.
#include "HbrSipApi.h"
#include "ImByAccount.h"
#include "ImDriver.h"
#include "sip_stack_fixture.h"

#include "SipIds.h"
#include "SipSettings.h"

namespace {

class ImTest : public StackTest {
protected:
    TagImDriver& Im() { return *driver->Im(); }
    // Lets ms pass in pool steps.
    void RunIm(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 100) {
            clock.Advance(100000);
            Im().TickPools();
        }
    }
    static std::string Message(const std::string& callId, const std::string& branch,
                               const std::string& body = "hi") {
        return Request("MESSAGE", callId, branch, 1, "", body);
    }
};

TEST_F(ImTest, MessageIsQueuedOnceAndReadAnswersIt) {
    const std::string m = Message("m1@h", "z9hG4bK-m1");
    EXPECT_EQ(Receive(m), 0);
    EXPECT_EQ(Receive(m), 0);   // repeat before the answer: not queued again, not answered
    EXPECT_EQ(Im().Test(), 1);
    EXPECT_TRUE(SentStarting("SIP/2.0").empty());
    char from[SIP_MSG_FIELD_SIZE], to[SIP_MSG_FIELD_SIZE], type[SIP_MSG_FIELD_SIZE];
    char body[SIP_MSG_TEXT_SIZE];
    EXPECT_EQ(Im().Read(from, to, type, body, sizeof from, sizeof body), 1);
    EXPECT_STREQ(from, "<sip:peer@127.0.0.2:5062>;tag=peertag");
    EXPECT_STREQ(to, "<sip:svc@127.0.0.1:5060>");
    EXPECT_STREQ(type, "application/sdp");
    EXPECT_STREQ(body, "hi");
    ASSERT_EQ(SentStarting("SIP/2.0 200 OK").size(), 1u);
    EXPECT_EQ(SentStarting("SIP/2.0 200 OK")[0].addr.ip, "127.0.0.2");
    // A repeat after the answer gets the same answer from the transaction.
    Receive(m);
    ASSERT_EQ(SentStarting("SIP/2.0 200 OK").size(), 2u);
    EXPECT_EQ(sent[0].text, sent[1].text);
    EXPECT_EQ(Im().Test(), 0);
    EXPECT_EQ(Im().Read(from, to, type, body, sizeof from, sizeof body), 0);
}

TEST_F(ImTest, HeldCopyIsReadAnsweredOnceAndFreedOnce) {
    Receive(Message("m2@h", "z9hG4bK-m2", ""));
    std::string what;
    int h = 0;
    ASSERT_EQ(Im().Recv(what, h), 1);
    EXPECT_EQ(what, "MESSAGE");
    EXPECT_GT(h, 0);
    std::string out;
    EXPECT_EQ(Im().GetField(h, "", nullptr, out), 0);   // no body
    EXPECT_EQ(out, "");
    EXPECT_EQ(Im().GetField(h, "From", "tag", out), 0);
    EXPECT_EQ(out, "peertag");
    EXPECT_EQ(Im().GetField(h, "Via", nullptr, out), 1);
    EXPECT_EQ(out.compare(0, 5, "Via: "), 0);
    EXPECT_EQ(Im().MakeAns(h, 202, "Accepted", "", "text/plain", "ok"), 0);
    EXPECT_EQ(Im().MakeAns(h, 202, "Accepted", "", "text/plain", "ok"), -1);
    const auto ans = SentStarting("SIP/2.0 202 Accepted");
    ASSERT_EQ(ans.size(), 1u);
    EXPECT_EQ(ans[0].Parsed().Body(), "ok");
    EXPECT_FALSE(ans[0].Parsed().fields.GetParam("To", "tag").empty());
    EXPECT_EQ(Im().Free(h), 0);
    EXPECT_EQ(Im().Free(h), -1);
    EXPECT_EQ(Im().GetField(h, "From", "", out), -100);
    EXPECT_EQ(Im().Recv(what, h), 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(what, "");
}

TEST_F(ImTest, SentRequestsAnswersAndTimeoutsReachTheQueue) {
    std::string callId;
    ASSERT_EQ(Im().MakeReq("MESSAGE", "", "sip:me@127.0.0.1", "sip:bob@127.0.0.2:5062",
                           "Accept-Contact: *;+g.oma.sip-im\r\n", "", "text/plain", "yo", callId), 1);
    EXPECT_FALSE(callId.empty());
    const auto req = SentStarting("MESSAGE ");
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].addr.ip, "127.0.0.2");
    EXPECT_EQ(req[0].Parsed().callId, callId);
    // The final answer is queued once; its repeat is absorbed.
    Receive(ResponseTo(req[0], 200, "OK"));
    Receive(ResponseTo(req[0], 200, "OK"));
    EXPECT_EQ(Im().Test(), 1);
    Receive(Message("m3@h", "z9hG4bK-m3"));
    char from[SIP_MSG_FIELD_SIZE], to[SIP_MSG_FIELD_SIZE], type[SIP_MSG_FIELD_SIZE];
    char body[SIP_MSG_TEXT_SIZE];
    // An answer at the front is consumed with 0; the message behind it is read next.
    EXPECT_EQ(Im().Read(from, to, type, body, sizeof from, sizeof body), 0);
    EXPECT_EQ(Im().Read(from, to, type, body, sizeof from, sizeof body), 1);

    // No answer at all: a local 408 after 16 s, then the transaction is gone.
    std::string id2 = "given-id@h";
    ASSERT_EQ(Im().MakeReq("OPTIONS", "", "sip:me@127.0.0.1", "sip:nobody@127.0.0.9:5062", "", "",
                           "", "", id2), 1);
    EXPECT_EQ(id2, "given-id@h");
    RunIm(15800);
    EXPECT_EQ(Im().Test(), 0);
    RunIm(400);
    std::string what;
    int h = 0;
    ASSERT_EQ(Im().Recv(what, h), 1);
    EXPECT_EQ(what, "408");
    RunIm(5100);
    EXPECT_EQ(Im().ClientPool().Size(), 0u);
}

TEST_F(ImTest, UnansweredRequestIsReleasedAfterTheTimeout) {
    Receive(Message("m4@h", "z9hG4bK-m4"));
    std::string what;
    int h = 0;
    ASSERT_EQ(Im().Recv(what, h), 1);
    RunIm(31900);
    EXPECT_EQ(Im().ServerPool().Size(), 1u);
    RunIm(200);
    EXPECT_EQ(Im().ServerPool().Size(), 0u);
    EXPECT_EQ(Im().MakeAns(h, 200, "OK", "", "", ""), -1);
    EXPECT_EQ(Im().Free(h), 0);
}

// The queue holds 2000 unread messages by default; one more is answered 486 at once, and its
// repeat gets the same answer.
TEST_F(ImTest, QueueHolds2000MessagesAndAnswersTheNextBusy) {
    for (int i = 0; i < 2001; ++i)
        Receive(Message("q" + std::to_string(i) + "@h", "z9hG4bK-q" + std::to_string(i)));
    EXPECT_EQ(Im().Test(), 2000);
    ASSERT_EQ(SentStarting("SIP/2.0 486 Busy Here").size(), 1u);
    EXPECT_EQ(SentStarting("SIP/2.0 486")[0].Parsed().callId, "q2000@h");
    Receive(Message("q2000@h", "z9hG4bK-q2000"));
    EXPECT_EQ(SentStarting("SIP/2.0 486").size(), 2u);
    EXPECT_EQ(Im().Test(), 2000);
}

// The bounds are settings: by count and by bytes, whichever comes first; reading frees room.
TEST_F(ImTest, QueueBoundsByCountAndBytes) {
    struct Restore {
        ~Restore() {
            SipSettings().imQueueMax = 2000;
            SipSettings().imQueueBytes = 4 * 1024 * 1024;
        }
    } restore;
    const std::string big(6000, 'x');
    struct Case {
        int maxCount, maxBytes;
        const std::string* body;
        int queued;
    };
    const std::string small = "hi";
    const Case cases[] = {{3, 1 << 20, &small, 3}, {100, 20000, &big, 1}, {100, 70000, &big, 3}};
    int n = 0;
    for (const auto& c : cases) {
        SipSettings().imQueueMax = c.maxCount;
        SipSettings().imQueueBytes = c.maxBytes;
        sent.clear();
        for (int i = 0; i < 5; ++i, ++n)
            Receive(Message("b" + std::to_string(n) + "@h", "z9hG4bK-b" + std::to_string(n), *c.body));
        EXPECT_EQ(Im().Test(), c.queued) << c.maxCount << "/" << c.maxBytes;
        EXPECT_EQ(int(SentStarting("SIP/2.0 486").size()), 5 - c.queued);
        // Reading one makes room for one more.
        char f[SIP_MSG_FIELD_SIZE], t[SIP_MSG_FIELD_SIZE], ty[SIP_MSG_FIELD_SIZE];
        std::vector<char> body(SIP_MSG_TEXT_SIZE);
        EXPECT_EQ(Im().Read(f, t, ty, body.data(), sizeof f, int(body.size())), c.queued);
        Receive(Message("b" + std::to_string(n) + "@h", "z9hG4bK-b" + std::to_string(n), *c.body));
        ++n;
        EXPECT_EQ(Im().Test(), c.queued);
        while (Im().Read(f, t, ty, body.data(), sizeof f, int(body.size())) > 0) {}
    }
}

// A request nobody reads is answered 480 before the sender's transaction gives up, and leaves
// the queue; a message read in time is answered 200 as ever. Answers to our own requests stay.
TEST_F(ImTest, UnreadMessageIsAnsweredBeforeTheSenderGivesUp) {
    Receive(Message("u1@h", "z9hG4bK-u1"));
    RunIm(10000);
    Receive(Message("u2@h", "z9hG4bK-u2"));
    RunIm(TagImDriver::kUnreadAnswerMs - 10000 - 200);
    EXPECT_TRUE(SentStarting("SIP/2.0").empty());
    RunIm(400);
    ASSERT_EQ(SentStarting("SIP/2.0 480 Temporarily Unavailable").size(), 1u);
    EXPECT_EQ(SentStarting("SIP/2.0 480")[0].Parsed().callId, "u1@h");
    EXPECT_EQ(Im().Test(), 1);
    Receive(Message("u1@h", "z9hG4bK-u1"));   // the sender's repeat: the same answer
    EXPECT_EQ(SentStarting("SIP/2.0 480").size(), 2u);
    char f[SIP_MSG_FIELD_SIZE], t[SIP_MSG_FIELD_SIZE], ty[SIP_MSG_FIELD_SIZE], b[64];
    EXPECT_EQ(Im().Read(f, t, ty, b, sizeof f, sizeof b), 1);
    EXPECT_EQ(SentStarting("SIP/2.0 200 OK").size(), 1u);
    // An answer to a request sent from here waits for the application however long.
    std::string callId;
    ASSERT_EQ(Im().MakeReq("MESSAGE", "", "<sip:a@127.0.0.1>", "<sip:b@127.0.0.2:5062>", "", "",
                           "text/plain", "x", callId), 1);
    Receive(ResponseTo(SentStarting("MESSAGE ").back(), 200, "OK"));
    RunIm(TagImDriver::kUnreadAnswerMs + 1000);
    EXPECT_EQ(Im().Test(), 1);
}

TEST_F(ImTest, SequenceRunsFrom2501To49999) {
    EXPECT_EQ(Im().NextSeq(), 2501);
    int last = 0;
    for (int i = 2502; i <= 49999; ++i) last = Im().NextSeq();
    EXPECT_EQ(last, 49999);
    EXPECT_EQ(Im().NextSeq(), 2501);
}

TEST_F(ImTest, MessageByAccountRunsOnTheChannel) {
    TagAccountData acc;
    acc.aor = "sip:alice@example.com";
    acc.serverUri = "sip:127.0.0.3:5070";
    acc.route = "<sip:127.0.0.3:5070;lr>";
    const TagDigestCredentials cred{"alice", "pw"};
    ASSERT_EQ(Ch(1).SendImByAccount(acc, cred, "", "sip:bob@example.com", "text/plain", "hello", 5), 0);
    EXPECT_EQ(Ch(1).SendImByAccount(acc, cred, "", "sip:bob@example.com", "text/plain", "x", 1), -1);
    auto req = SentStarting("MESSAGE ");
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].addr.ip, "127.0.0.3");
    EXPECT_EQ(req[0].addr.port, 5070u);
    const TagSipMsg m = req[0].Parsed();
    EXPECT_EQ(m.fields.GetVal("From"), "<sip:alice@example.com>");
    EXPECT_EQ(m.fields.GetRaw("Route"), "<sip:127.0.0.3:5070;lr>");
    EXPECT_EQ(m.Body(), "hello");

    // A challenge ends up in the channel (not in the message queue); the account's credentials
    // answer it: the same MESSAGE with the next CSeq on a new branch.
    Receive(ResponseTo(req[0], 401, "Unauthorized", "",
                       "WWW-Authenticate: Digest realm=\"ex\", nonce=\"n1\"\r\n"),
            "127.0.0.3:5070");
    EXPECT_EQ(Ch(1).AnswerCode(), 401);
    EXPECT_EQ(Im().Test(), 0);
    req = SentStarting("MESSAGE ");
    ASSERT_EQ(req.size(), 2u);
    const TagSipMsg again = req[1].Parsed();
    EXPECT_EQ(again.fields.GetRaw("CSeq"), "2 MESSAGE");
    EXPECT_EQ(again.fields.GetParam("Authorization", "response"),
              DigestResponse("ex", "alice", "pw", "n1", "MESSAGE", "sip:bob@example.com", "", "", 0));
    EXPECT_EQ(again.callId, m.callId);
    EXPECT_NE(again.fields.GetParam("Via", "branch"), m.fields.GetParam("Via", "branch"));
    EXPECT_EQ(again.Body(), "hello");

    Receive(ResponseTo(req[1], 200, "OK"), "127.0.0.3:5070");
    Run(120);
    EXPECT_EQ(Ch(1).WaitImResult(kImByAccountWaitMs), 200);
    EXPECT_EQ(Ch(1).Type(), kTypeIdle);
    EXPECT_EQ(Im().Test(), 0);
}

TEST_F(ImTest, MessageByAccountWithoutAnswerGivesZeroAfterTheWait) {
    TagAccountData acc;
    acc.aor = "sip:alice@example.com";
    acc.serverUri = "sip:127.0.0.3:5070";
    ASSERT_EQ(Ch(2).SendImByAccount(acc, {"a", "b"}, "sip:me@h", "sip:bob@example.com", "text/plain", "x", 1),
              0);
    const int64_t before = plat::NowMs();
    EXPECT_EQ(Ch(2).WaitImResult(kImByAccountWaitMs), 0);
    EXPECT_GE(plat::NowMs() - before, 5000);
    EXPECT_EQ(Ch(2).Type(), kTypeIdle);
    TagAccountData none;
    TagDigestCredentials noCred;
    EXPECT_FALSE(ImAccountOf(*driver->GetAccount(1), none, noCred));
}

}  // namespace
