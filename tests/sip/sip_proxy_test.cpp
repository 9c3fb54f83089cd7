// Proxy work type: what the dispatcher queues, and the application's handles on it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ArrivalOrder.h"
#include "ProxyProc.h"
#include "SipSettings.h"
#include "sip_stack_fixture.h"

namespace {

// Runs the whole stack with workType 1, in which messages the stack does not handle itself are
// queued for the application and reached through handles.
class ProxyTest : public StackTest {
protected:
    void SetUp() override {
        // The setting outlives a single test, so it goes in before the base set-up and is put back
        // only after the base tear-down. The stack sees 1 from start to stop, and the next test
        // finds 0 again.
        SipSettings().workType = 1;
        StackTest::SetUp();
    }
    void TearDown() override {
        StackTest::TearDown();
        SipSettings().workType = 0;
    }
    TagProxyProc& Proxy() { return *driver->Proxy(); }
    // Swaps the whole header line, 18 characters with its CR LF, for another one; an empty line
    // removes the header. The text must contain exactly "Max-Forwards: 70", or replace throws on
    // the failed find.
    static std::string WithMaxForwards(std::string text, const std::string& line) {
        const size_t p = text.find("Max-Forwards: 70\r\n");
        return text.replace(p, 18, line);
    }
    // Recv without the start line: 0 when nothing is queued, 1 for a request with its method in
    // text, 2 for an answer with its status code in text.
    int Take(std::string& text, int& h, std::string& source) {
        std::string first;
        return Proxy().Recv(text, first, h, source);
    }
};

TEST_F(ProxyTest, MaxForwardsIsCountedDownOrDrops) {
    const std::string invite = Request("INVITE", "p1@h", "z9hG4bK-p1", 1, "", Sdp());
    struct Case {
        std::string line;
        // What Receive returns: 2 when the message went to the application's queue, 0 when it was
        // dropped in silence, -20 when it was refused with an answer.
        int result;
        const char* after;   // Max-Forwards of the queued message; null: nothing queued
    } cases[] = {
        {"Max-Forwards: 70\r\n", 2, "69"},
        {"Max-Forwards: 1\r\n", 2, "0"},
        {"Max-Forwards: 0\r\n", 0, nullptr},
        {"Max-Forwards: x\r\n", -20, nullptr},   // malformed: refused 400, not relayed
        {"", 2, ""},
    };
    // Each case sends the same INVITE, Call-ID and branch included, and the relayed ones are
    // queued each time: a repeat is not swallowed as a retransmission.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Receive(WithMaxForwards(invite, c.line)), c.result);
        std::string text, source, out;
        int h = 0;
        if (!c.after) {
            EXPECT_EQ(Take(text, h, source), 0);
            continue;
        }
        ASSERT_EQ(Take(text, h, source), 1);
        EXPECT_EQ(text, "INVITE");
        EXPECT_EQ(source, "127.0.0.2:5062");
        Proxy().GetField(h, "Max-Forwards", "", out);
        EXPECT_EQ(out, c.after);
        // An empty address with true releases the handle without sending, so the count of sent
        // messages after the loop covers the stack's own answers only.
        EXPECT_EQ(Proxy().Send(h, "", true), 0);
    }
    // Nothing answered by the stack itself but the malformed one.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].StartLine(), "SIP/2.0 400 Bad Max-Forwards");
}

TEST_F(ProxyTest, HeldMessageIsEditedSentAndReleased) {
    Receive(Request("MESSAGE", "p2@h", "z9hG4bK-p2", 1, "", "hi"));
    std::string text, first, source;
    int h = 0;
    ASSERT_EQ(Proxy().Recv(text, first, h, source), 1);   // MESSAGE goes here, not to the IM queue
    EXPECT_EQ(first, "MESSAGE sip:svc@127.0.0.1:5060 SIP/2.0");
    EXPECT_EQ(driver->Im()->Test(), 0);
    EXPECT_EQ(Proxy().AddField(h, "Via", "SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-top", false), 2);
    // After both edits X-New leads the whole message and the new Via is the first Via; the parsed
    // copy below checks both.
    EXPECT_EQ(Proxy().AddField(h, "X-New", "1", true), 1);
    EXPECT_EQ(Proxy().RemoveField(h, "Contact"), 0);
    EXPECT_EQ(Proxy().Send(h, "", false), 0);   // nothing sent, still held
    EXPECT_TRUE(sent.empty());
    // The last argument false keeps the message held after sending, so the same edited message can
    // go out a second time to another address.
    EXPECT_GT(Proxy().Send(h, "127.0.0.3:5080", false), 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].addr.ip, "127.0.0.3");
    EXPECT_EQ(sent[0].addr.port, 5080u);
    const TagSipMsg out = sent[0].Parsed();
    EXPECT_EQ(out.fields.GetParam("Via", "branch"), "z9hG4bK-top");
    EXPECT_EQ(out.fields.Fields().front().key, "X-New");
    EXPECT_EQ(out.fields.Find("Contact"), nullptr);
    EXPECT_EQ(out.Body(), "hi");
    // The "TCP " prefix picks the transport, and true gives the handle up. From here every call on
    // h returns -1, whether it sends, edits or reads.
    EXPECT_GT(Proxy().Send(h, "TCP 127.0.0.3:5081", true), -2);
    EXPECT_EQ(sent.back().addr.isTcp, 1);
    EXPECT_EQ(Proxy().Send(h, "127.0.0.3:5080", true), -1);
    EXPECT_EQ(Proxy().AddField(h, "X", "1", true), -1);
    EXPECT_EQ(Proxy().RemoveField(h, "X"), -1);
    std::string v;
    EXPECT_EQ(Proxy().GetField(h, "From", "", v), -1);
}

TEST_F(ProxyTest, DirectAnswerGoesToTheSourceOverItsTransport) {
    Receive(Request("OPTIONS", "p3@h", "z9hG4bK-p3", 1), "TCP 127.0.0.4:5090");
    std::string text, source;
    int h = 0;
    ASSERT_EQ(Take(text, h, source), 1);
    EXPECT_EQ(source, "TCP 127.0.0.4:5090");
    // A direct answer returns the number of bytes sent and also releases the handle, which is why
    // the second one below gets -1.
    const int r = Proxy().DirectAnswer(h, 404, "Not Here");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(r, int(sent[0].text.size()));
    EXPECT_EQ(sent[0].StartLine(), "SIP/2.0 404 Not Here");
    EXPECT_EQ(sent[0].addr.isTcp, 1);
    EXPECT_EQ(sent[0].addr.ip, "127.0.0.4");
    EXPECT_EQ(sent[0].addr.port, 5090u);
    EXPECT_EQ(Proxy().DirectAnswer(h, 404, "Not Here"), -1);
}

TEST_F(ProxyTest, OwnTransactionsKeepTheirAnswersAndRegisterStaysOut) {
    ASSERT_EQ(Ch(1).CallOut("alice", "sip:bob@127.0.0.2:5062", Sdp("127.0.0.1", 7000)), 0);
    const auto invite = SentStarting("INVITE ");
    ASSERT_EQ(invite.size(), 1u);
    // 1 means the stack matched the answer to its own INVITE and used it up: the channel moves to
    // ringing and the application's queue stays empty.
    EXPECT_EQ(Receive(ResponseTo(invite[0], 180, "Ringing")), 1);
    EXPECT_EQ(Ch(1).CallStateByte(), kStRinging);
    EXPECT_EQ(Proxy().QueueSize(), 0u);
    // An answer that matches nothing of the stack is the application's.
    std::string stray = ResponseTo(invite[0], 200, "OK");
    // Changing the first three characters of the Call-ID is enough to break the match with the
    // channel's call.
    stray.replace(stray.find(invite[0].Parsed().callId), 3, "zzz");
    EXPECT_EQ(Receive(stray), 2);
    std::string text, source;
    int h = 0;
    EXPECT_EQ(Take(text, h, source), 2);
    EXPECT_EQ(text, "200");
    EXPECT_EQ(Proxy().DirectAnswer(h, 500, "x"), 0);   // answers are never answered
    std::string noCode = stray;
    // "SIP/2.0 " takes 8 characters, so positions 8 to 10 hold the status code: "200" becomes
    // "abc".
    noCode.replace(8, 3, "abc");
    EXPECT_EQ(Receive(noCode), 0);   // an answer without a status code is not relayed
    Receive(Request("REGISTER", "p4@h", "z9hG4bK-p4", 1));
    EXPECT_EQ(Proxy().QueueSize(), 0u);
}

TEST_F(ProxyTest, QueueHolds1000) {
    // Every request has its own Call-ID and branch, so all 1001 are distinct messages and only the
    // limit can keep one out.
    for (int i = 0; i < 1001; ++i)
        Receive(Request("OPTIONS", "c" + std::to_string(i) + "@h", "z9hG4bK-c" + std::to_string(i), 1));
    EXPECT_EQ(Proxy().QueueSize(), 1000u);
}

TEST(ArrivalOrder, LaterTicketsWaitForEveryEarlierOneWhateverOrderTheyFinishIn) {
    TagArrivalOrder order;
    TagArrivalOrder::Ticket t0 = order.Issue();
    TagArrivalOrder::Ticket t1 = order.Issue();
    TagArrivalOrder::Ticket t2 = order.Issue();
    std::atomic<bool> through{false};
    std::thread waiter([&] {
        EXPECT_TRUE(t2.WaitTurn());
        through = true;
    });
    t1.Done();   // finished ahead of t0: t2 still waits
    // Time for a waiter that wrongly passes to show itself. A slow start of the thread cannot fail
    // the test, as through is then still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(through.load());
    { TagArrivalOrder::Ticket gone = std::move(t0); }   // a ticket is done when it ends
    waiter.join();
    EXPECT_TRUE(through.load());
    // A ticket that no order issued has nobody ahead of it and passes at once.
    TagArrivalOrder::Ticket outside;
    EXPECT_TRUE(outside.WaitTurn());
    // An earlier message that never finishes holds the later one back for a bounded time only.
    TagArrivalOrder::Ticket stuck = order.Issue();
    // stuck lives to the end of the test and is never done, so WaitTurn can only return by running
    // out of time, which it reports as false.
    TagArrivalOrder::Ticket next = order.Issue();
    EXPECT_FALSE(next.WaitTurn());
}

// Two processing threads: the first is held right after it parsed an ACK.
class ProxyOrderTest : public ProxyTest {
protected:
    // The hook runs on the processing thread. Waiting on cv_ lets go of lock_, so the test can set
    // release_ meanwhile; other methods pass straight through, leaving the BYE free to overtake if
    // nothing else held it.
    void Configure(TagUADriver::Options& opt) override {
        opt.afterParse = [this](const TagSipMsg& m) {
            if (m.method != "ACK") return;
            std::unique_lock<std::mutex> g(lock_);
            ackParsed_ = true;
            cv_.notify_all();
            cv_.wait(g, [this] { return release_; });
        };
    }
    // Guards both flags, which use the one condition variable in both directions: ackParsed_ from
    // the hook to the test, release_ back to the hook.
    std::mutex lock_;
    std::condition_variable cv_;
    bool ackParsed_ = false;
    bool release_ = false;
};

TEST_F(ProxyOrderTest, AByeNeverOvertakesTheAckThatArrivedBeforeIt) {
    const std::string ack = Request("ACK", "o1@h", "z9hG4bK-o1a", 1, "t", "", "", "ACK");
    const std::string bye = Request("BYE", "o1@h", "z9hG4bK-o1b", 2, "t");
    // Both messages are pushed from this thread before any processing starts, which fixes their
    // arrival order.
    driver->PushRawMsg(TagRawMsg("127.0.0.2:5062", ack.data(), int(ack.size())));
    driver->PushRawMsg(TagRawMsg("127.0.0.2:5062", bye.data(), int(bye.size())));
    std::thread first([this] { driver->ProcRecvRawMsg(); });
    {
        std::unique_lock<std::mutex> g(lock_);
        // The second thread may start only once the first one holds the ACK, or it could pick up
        // the ACK itself. The predicate also covers a notification sent before this wait began.
        cv_.wait(g, [this] { return ackParsed_; });
    }
    std::thread second([this] { driver->ProcRecvRawMsg(); });
    // Long enough for an unordered BYE to reach the queue, yet within the time a later message is
    // held back for an earlier one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Proxy().QueueSize(), 0u);   // the BYE waits for the ACK
    {
        std::lock_guard<std::mutex> g(lock_);
        release_ = true;
    }
    cv_.notify_all();
    // Both threads must have ended before the queue is read, so that the two messages are there
    // and only their order is in question.
    first.join();
    second.join();
    std::string text, source;
    int h = 0;
    ASSERT_EQ(Take(text, h, source), 1);
    EXPECT_EQ(text, "ACK");
    ASSERT_EQ(Take(text, h, source), 1);
    EXPECT_EQ(text, "BYE");
}

}  // namespace
