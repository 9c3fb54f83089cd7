// Temporary transactions: the free-standing ones of instant messages.
#include "Transaction.h"
#include "sip_stack_fixture.h"

namespace {

// Drives single TagTransaction objects, built directly on channel 1, as client and as server.
// Requests and answers go in as text, time moves only through the fixture's clock, and what the
// transaction sends is counted with SentStarting. Each test follows the states through to a final
// answer or a timeout, and most go on to kIdle about five seconds later.
class TempTransaction : public StackTest {
protected:
    // Ticks one transaction for ms in 60 ms steps.
    void RunTx(TagTransaction& t, uint32_t ms) {
        // Rounds up to whole steps: 15800 ms becomes 264 steps, or 15840 ms, still short of 16 s;
        // a further 400 becomes 420 and passes it.
        for (uint32_t x = 0; x < ms; x += 60) {
            clock.Advance(60000);
            // Held for a single tick and released between steps.
            std::lock_guard<std::recursive_mutex> g(Ch(1).Lock());
            t.Tick();
        }
    }
    static TagRawMsg Raw(const std::string& text) {
        return TagRawMsg(std::string("127.0.0.2:5062"), text.data(), int(text.size()));
    }
};

TEST_F(TempTransaction, ClientWithoutAnswerReports408After16s) {
    TagTransaction t(Ch(1), true);
    const std::string msg = Request("MESSAGE", "m1@h", "z9hG4bK-m1", 1, "", "hello");
    int code = -1;
    // Filled beforehand, like code, so the checks below prove that starting the request resets
    // both.
    char body[8] = "x";
    // The transaction keeps the addresses of code and body and writes the outcome there during
    // later ticks or responses, so both must stay valid while it runs.
    ASSERT_EQ(t.StartTempRequest(TagSipMsg(msg.data(), int(msg.size())), Raw(msg), &code, body,
                                 sizeof body), 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(body[0], 0);
    // A transaction already under way refuses a second start.
    EXPECT_EQ(t.StartTempRequest(TagSipMsg(msg.data(), int(msg.size())), Raw(msg), &code, body,
                                 sizeof body), -1);
    RunTx(t, 15800);
    EXPECT_EQ(code, 0);
    RunTx(t, 400);
    EXPECT_EQ(code, 408);
    EXPECT_GE(SentStarting("MESSAGE ").size(), 7u);   // 0, 0.5, 1.5, 3, 5, 7.5, 10.5, 14 s
    EXPECT_EQ(t.State(), TagTransaction::kDone);
    RunTx(t, 5100);
    EXPECT_EQ(t.State(), TagTransaction::kIdle);
}

TEST_F(TempTransaction, ClientTakesCodeAndBodyWithinItsCapacity) {
    TagTransaction t(Ch(1), true);
    const std::string msg = Request("OPTIONS", "m2@h", "z9hG4bK-m2", 1);
    int code = -1;
    char body[6] = {};
    t.StartTempRequest(TagSipMsg(msg.data(), int(msg.size())), Raw(msg), &code, body, sizeof body);
    const std::string trying = ResponseTo(SentStarting("OPTIONS ")[0], 100, "Trying");
    // Returns 0 for a provisional answer, 1 for the final one, and -1 for a final one that comes
    // again.
    EXPECT_EQ(t.RecvTempResponse(TagSipMsg(trying.data(), int(trying.size()))), 0);
    EXPECT_EQ(code, 100);
    RunTx(t, 3000);
    EXPECT_EQ(SentStarting("OPTIONS ").size(), 1u);   // a provisional answer stops the repeats
    const std::string ok = ResponseTo(SentStarting("OPTIONS ")[0], 200, "OK", "0123456789");
    EXPECT_EQ(t.RecvTempResponse(TagSipMsg(ok.data(), int(ok.size()))), 1);
    EXPECT_EQ(code, 200);
    // Six bytes of capacity hold five characters and the terminator, so the ten-byte body is cut.
    EXPECT_STREQ(body, "01234");
    EXPECT_EQ(t.RecvTempResponse(TagSipMsg(ok.data(), int(ok.size()))), -1);
}

TEST_F(TempTransaction, ServerAnswersOnceAndRepeatsItsAnswer) {
    TagTransaction t(Ch(1), true);
    const std::string req = Request("MESSAGE", "m3@h", "z9hG4bK-m3", 1, "", "hi");
    const TagSipMsg parsed(req.data(), int(req.size()));
    EXPECT_EQ(t.RecvRequest(parsed), 1);
    EXPECT_EQ(t.RecvRequest(parsed), -1);   // answer still pending
    const std::string ans = "SIP/2.0 200 OK\r\nCall-ID: m3@h\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(t.SendResponse(200, Raw(ans)), 0);
    EXPECT_EQ(t.SendResponse(200, Raw(ans)), -1);
    // Once answered, a repeated request returns 0 and resends the stored answer, which makes two
    // copies in all.
    EXPECT_EQ(t.RecvRequest(parsed), 0);
    EXPECT_EQ(SentStarting("SIP/2.0 200").size(), 2u);
    RunTx(t, 5100);
    EXPECT_EQ(t.State(), TagTransaction::kIdle);
}

TEST_F(TempTransaction, ServerInviteRepeatsItsFinalAnswerUntilAckOrTimeout) {
    const std::string ans = "SIP/2.0 486 Busy\r\nCall-ID: m4@h\r\nContent-Length: 0\r\n\r\n";
    {
        TagTransaction t(Ch(1), true);
        const std::string inv = Request("INVITE", "m4@h", "z9hG4bK-m4", 1);
        t.RecvRequest(TagSipMsg(inv.data(), int(inv.size())));
        t.SendResponse(486, Raw(ans));
        RunTx(t, 1600);
        // The first sending and two repeats fall within the 1.6 s.
        EXPECT_EQ(SentStarting("SIP/2.0 486").size(), 3u);
        const std::string ack = Request("ACK", "m4@h", "z9hG4bK-m4", 1, "", "", "", "ACK");
        EXPECT_EQ(t.RecvRequest(TagSipMsg(ack.data(), int(ack.size()))), 0);
        // Long enough for another repeat to be due, had the ACK not stopped them.
        RunTx(t, 3000);
        EXPECT_EQ(SentStarting("SIP/2.0 486").size(), 3u);
    }
    sent.clear();
    TagTransaction t(Ch(1), true);
    const std::string inv = Request("INVITE", "m5@h", "z9hG4bK-m5", 1);
    t.RecvRequest(TagSipMsg(inv.data(), int(inv.size())));
    t.SendResponse(486, Raw(ans));
    // With no ACK the repeats are given up after about 32 s, and the transaction still passes
    // through kDone before it is idle.
    RunTx(t, 32100);
    EXPECT_EQ(t.State(), TagTransaction::kDone);
    RunTx(t, 5100);
    EXPECT_EQ(t.State(), TagTransaction::kIdle);
}

}  // namespace
