// Keypad digits by SIP INFO: the digit a body gives, repeats by Via branch, and the purge.
#include <gtest/gtest.h>

#include <malloc.h>

#include <memory>
#include <string>

#include "Clock.h"
#include "InfoDtmf.h"
#include "SipMsg.h"

namespace {

TagSipMsg Info(const std::string& branch, const std::string& body) {
    const std::string t = "INFO sip:svc@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:5062;branch=" +
                          branch + "\r\nCall-ID: i1\r\nCSeq: 2 INFO\r\n"
                          "Content-Type: application/dtmf-relay\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    return TagSipMsg(t.data(), int(t.size()));
}

TEST(InfoDtmf, DigitOfTheBody) {
    struct Case { const char* body; char digit; } cases[] = {
        {"Signal=7\r\nDuration=160\r\n", '7'}, {"Signal=10\r\n", '*'}, {"Signal=*\r\n", '*'},
        {"Signal=11\r\nDuration=100\r\n", '#'}, {"Signal=#\r\n", '#'}, {"Signal=12\r\n", 'A'},
        {"Signal=15\r\n", 'D'}, {"Signal= 5\r\n", ' '}, {"5", '5'}, {"Signal\r\n", 0}, {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TagInfoDtmf::ReadDigit(Info("z9hG4bK-d", c.body)), c.digit) << c.body;
}

TEST(InfoDtmf, RepeatsTakenOnceUntilPurgedAndEndClears) {
    plat::ManualClock clock;
    plat::SetClockSource(&clock);
    TagInfoDtmf d;
    EXPECT_EQ(d.OnInfo(Info("z9hG4bK-1", "Signal=1\r\n")), '1');
    clock.Advance(1000000);
    EXPECT_EQ(d.OnInfo(Info("z9hG4bK-1", "Signal=1\r\n")), 0);   // a repeat 1 s later
    EXPECT_EQ(d.OnInfo(Info("z9hG4bK-2", "Signal=2\r\n")), '2');
    EXPECT_EQ(d.OnInfo(Info("z9hG4bK-3", "Signal=11\r\n")), '#');
    char out[16];
    EXPECT_EQ(d.Take(out, sizeof out), 3);
    EXPECT_STREQ(out, "12#");
    EXPECT_EQ(d.Take(out, sizeof out), 0);
    clock.Advance(32000000);
    d.Purge();   // branch 1 is older than 32 s now, branches 2 and 3 are not
    EXPECT_EQ(d.BranchCount(), 2u);
    EXPECT_EQ(d.OnInfo(Info("z9hG4bK-1", "Signal=1\r\n")), '1');
    d.Clear();
    EXPECT_EQ(d.Take(out, sizeof out), 0);
    EXPECT_EQ(d.BranchCount(), 0u);
    plat::SetClockSource(nullptr);
}

// Every channel and account of the stack has a holder, and most never see an INFO: an unused
// one takes no heap beyond itself.
TEST(InfoDtmf, AHolderWithoutBranchesTakesNoHeap) {
    const size_t before = mallinfo2().uordblks;
    auto holders = std::make_unique<TagInfoDtmf[]>(64);
    EXPECT_LE(mallinfo2().uordblks - before, 64 * sizeof(TagInfoDtmf) + 64);
    // The bound on remembered branches still holds.
    for (int i = 0; i < 300; ++i) holders[0].OnInfo(Info("z9hG4bK-" + std::to_string(i), "Signal=1\r\n"));
    EXPECT_EQ(holders[0].BranchCount(), TagInfoDtmf::kMaxBranches);
}

}  // namespace
