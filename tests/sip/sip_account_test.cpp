// Client accounts: registration with digest challenges, refresh, unregistration, and calls by
// account answering a proxy's challenge. The driver runs on the manual clock.
#include "sip_stack_fixture.h"

#include "Account.h"
#include "DigestClient.h"
#include "MsgText.h"
#include "SipIds.h"

namespace {

// Offers two qop values so that the client has to choose one. It ends in CRLF because ResponseTo
// gets it as a complete header line.
const char* kChallenge =
    "WWW-Authenticate: Digest realm=\"corp\", nonce=\"n-1\", qop=\"auth,auth-int\", "
    "algorithm=MD5\r\n";

// Plays the registrar by hand: Register makes an account send, Receive feeds in an answer built
// from the captured request, Run lets manual time pass in milliseconds, and the checks look at
// what was sent and at the account's state.
class AccountTest : public StackTest {
protected:
    // The request URI carries no port while the server URI says 5080, so a test can tell what is
    // written in the REGISTER from where the datagram goes.
    TagAccountConfig Config(int expires = 60) {
        TagAccountConfig c;
        c.aor = "sip:300@127.0.0.2";
        c.registrarUri = "sip:127.0.0.2";
        c.authUser = "300";
        c.password = "pw300";
        c.serverUri = "sip:127.0.0.2:5080";
        c.expires = expires;
        return c;
    }
    TagAccount& Acc(int k = 1) { return *driver->GetAccount(k)->Account(); }
    // Configures under the account's lock. The true passed to Configure makes it send a REGISTER
    // at once; with false, as in the call test below, the account only keeps its data and nothing
    // is sent.
    void Register(int expires = 60, int k = 1) {
        std::lock_guard<std::recursive_mutex> g(driver->GetAccount(k)->Lock());
        ASSERT_EQ(Acc(k).Configure(Config(expires), true), 0);
    }
    // Yields the REGISTERs captured so far, so a test has to ask again after Receive or Run to see
    // new ones.
    std::vector<SentMsg> Registers() const { return SentStarting("REGISTER"); }
    // The response the sent REGISTER's Authorization claims, recomputed with the password.
    static std::string Expected(const TagSipMsg& m, const char* header = "Authorization") {
        const auto p = [&](const char* n) { return m.fields.GetParam(header, n); };
        // Everything but user and password is taken from the message itself, so a match proves the
        // hash and not the choice of nonce or uri, which the tests check separately. The nc text
        // is hexadecimal, "0000000a" being 10; when the header has none, as after a challenge
        // without qop, 0 is used.
        return DigestResponse(p("realm"), "300", "pw300", p("nonce"), m.method, p("uri"),
                              p("cnonce"), p("qop"), std::stoi(p("nc").empty() ? "0" : p("nc"), nullptr, 16));
    }
};

TEST_F(AccountTest, RegistersAnswersTheChallengeAndRefreshesBeforeExpiry) {
    Register(60);
    auto regs = Registers();
    ASSERT_EQ(regs.size(), 1u);
    TagSipMsg first = regs[0].Parsed();
    EXPECT_EQ(first.fields.GetRaw("Expires"), "90");   // below 90 is raised
    EXPECT_EQ(first.fields.Find("Authorization"), nullptr);
    EXPECT_EQ(regs[0].addr.ip, "127.0.0.2");
    EXPECT_EQ(regs[0].addr.port, 5080u);

    // The challenged request is repeated within the same registration: the Call-ID stays, the CSeq
    // goes up by one, and nc starts at 1 for the new nonce.
    Receive(ResponseTo(regs[0], 401, "Unauthorized", "", kChallenge), "127.0.0.2:5080");
    regs = Registers();
    ASSERT_EQ(regs.size(), 2u);
    TagSipMsg second = regs[1].Parsed();
    EXPECT_EQ(second.callId, first.callId);
    EXPECT_EQ(msgtext::CSeqNumber(second), msgtext::CSeqNumber(first) + 1);
    EXPECT_EQ(second.fields.GetParam("Authorization", "qop"), "auth");   // auth of auth,auth-int
    EXPECT_EQ(second.fields.GetParam("Authorization", "nc"), "00000001");
    EXPECT_EQ(second.fields.GetParam("Authorization", "uri"), "sip:127.0.0.2");
    EXPECT_EQ(second.fields.GetParam("Authorization", "response"), Expected(second));
    EXPECT_EQ(Acc().State(), kAccNone);   // pending

    Receive(ResponseTo(regs[1], 200, "OK", "", "Expires: 20\r\n"), "127.0.0.2:5080");
    EXPECT_EQ(Acc().State(), kAccRegistered);
    // The refresh is due at 20 - 5 = 15 s. At 14 s nothing may have gone out yet; the next 1.1 s
    // reach 15.1 s and pass the mark.
    Run(14000);
    EXPECT_EQ(Registers().size(), 2u);
    Run(1100);   // granted 20 s: the refresh goes 5 s before the end
    regs = Registers();
    ASSERT_EQ(regs.size(), 3u);
    TagSipMsg refresh = regs[2].Parsed();
    EXPECT_EQ(refresh.callId, first.callId);
    // The refresh uses the nonce it already has without waiting for a new challenge, so the count
    // rises to 2 and a fresh cnonce goes with it.
    EXPECT_EQ(refresh.fields.GetParam("Authorization", "nc"), "00000002");
    EXPECT_NE(refresh.fields.GetParam("Authorization", "cnonce"),
              second.fields.GetParam("Authorization", "cnonce"));
    EXPECT_EQ(refresh.fields.GetParam("Authorization", "response"), Expected(refresh));
}

// Each row is the header text of the 200 and whether a refresh follows within 7.2 s. With 12 s
// granted it is due at 12 - 5 = 7 s; taking the other binding's 3600 would miss the window. With 8
// s it would fall at 3 s, so its absence shows that none was scheduled.
TEST_F(AccountTest, GrantedExpiryFromOwnContactOrNoneSchedulesNoRefresh) {
    struct Case { const char* extra; bool refresh; } cases[] = {
        // Another binding of the same address of record comes first: ours counts.
        {"Contact: <sip:999@10.0.0.9>;expires=3600\r\nContact: <sip:300@127.0.0.1:5060>;expires=12\r\n", true},
        {"Expires: 8\r\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Account 1 is configured anew for each row. Clearing the capture makes index 0 the
        // REGISTER of this row and not that of the row before.
        sent.clear();
        Register(3600);
        Receive(ResponseTo(Registers()[0], 200, "OK", "", c.extra), "127.0.0.2:5080");
        EXPECT_EQ(Acc().State(), kAccRegistered) << c.extra;
        Run(7200);
        EXPECT_EQ(Registers().size(), c.refresh ? 2u : 1u) << c.extra;
    }
}

// Three challenges in a row: the first is answered, the second is answered too because it says
// stale=true, and the third, without stale, ends the registration. That makes three REGISTERs in
// all.
TEST_F(AccountTest, WrongPasswordFailsAfterOneRetryUnlessTheNonceWasStale) {
    Register();
    Receive(ResponseTo(Registers()[0], 401, "Unauthorized", "", kChallenge), "127.0.0.2:5080");
    ASSERT_EQ(Registers().size(), 2u);
    // Stale: the credentials were right, only the nonce was old.
    Receive(ResponseTo(Registers()[1], 401, "Unauthorized", "",
                       "WWW-Authenticate: Digest realm=\"corp\", nonce=\"n-2\", stale=true\r\n"),
            "127.0.0.2:5080");
    ASSERT_EQ(Registers().size(), 3u);
    EXPECT_EQ(Registers()[2].Parsed().fields.GetParam("Authorization", "nonce"), "n-2");
    // Challenged again: the password is wrong. No further REGISTER, the account failed.
    Receive(ResponseTo(Registers()[2], 401, "Unauthorized", "",
                       "WWW-Authenticate: Digest realm=\"corp\", nonce=\"n-3\"\r\n"),
            "127.0.0.2:5080");
    // Lets 40 s pass so that a late retry or repeat would show up in the count.
    Run(40000);
    EXPECT_EQ(Registers().size(), 3u);
    EXPECT_EQ(Acc().State(), kAccFailed);
}

// The registers column counts the first REGISTER as well, so 1 means that the answer was final and
// 2 that the challenge was answered.
TEST_F(AccountTest, FinalAnswersSetTheState) {
    struct Case { int code; const char* extra; uint8_t state; size_t registers; } cases[] = {
        {403, "", kAccForbidden, 1},
        {486, "", kAccFailed, 1},
        // No usable challenge (an unknown algorithm only): failed, nothing sent.
        {401, "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512\r\n", kAccFailed, 1},
        // A proxy's challenge: answered with Proxy-Authorization.
        {407, "Proxy-Authenticate: Digest realm=\"p\", nonce=\"n\"\r\n", kAccNone, 2},
    };
    int k = 0;
    for (const auto& c : cases) {
        sent.clear();
        // Each row takes the next account, 1 to 4, so no state is carried over from the row
        // before.
        Register(60, ++k);
        Receive(ResponseTo(Registers()[0], c.code, "X", "", c.extra), "127.0.0.2:5080");
        EXPECT_EQ(Acc(k).State(), c.state) << c.code;
        ASSERT_EQ(Registers().size(), c.registers) << c.code;
        // The 407 row stays at kAccNone because its second REGISTER has not been answered yet.
        if (c.code == 407) {
            TagSipMsg m = Registers()[1].Parsed();
            EXPECT_EQ(m.fields.GetParam("Proxy-Authorization", "realm"), "p");
            EXPECT_EQ(m.fields.GetParam("Proxy-Authorization", "response"),
                      Expected(m, "Proxy-Authorization"));
        }
    }
}

// Unregister is called with the account's lock held, as Configure is. It refuses with -2 until a
// 200 has arrived, and after that sends a REGISTER with Expires 0.
TEST_F(AccountTest, UnregistersOnlyWhenRegistered) {
    Register();
    {
        std::lock_guard<std::recursive_mutex> g(driver->GetAccount(1)->Lock());
        EXPECT_EQ(Acc().Unregister(), -2);   // still pending
    }
    Receive(ResponseTo(Registers()[0], 200, "OK", "", "Expires: 3600\r\n"), "127.0.0.2:5080");
    {
        std::lock_guard<std::recursive_mutex> g(driver->GetAccount(1)->Lock());
        EXPECT_EQ(Acc().Unregister(), 0);
    }
    ASSERT_EQ(Registers().size(), 2u);
    EXPECT_EQ(Registers()[1].Parsed().fields.GetRaw("Expires"), "0");
    // Unregistering holds from the sending of the request until its 200; only that answer moves
    // the state to kAccUnregistered.
    EXPECT_TRUE(Acc().Unregistering());
    Receive(ResponseTo(Registers()[1], 200, "OK"), "127.0.0.2:5080");
    EXPECT_EQ(Acc().State(), kAccUnregistered);
    EXPECT_FALSE(Acc().Unregistering());
    Run(7000);
    EXPECT_EQ(Registers().size(), 2u);   // no refresh after unregistration
}

TEST_F(AccountTest, CallByAccountAnswersOneProxyChallenge) {
    {
        std::lock_guard<std::recursive_mutex> g(driver->GetAccount(2)->Lock());
        // Stores the credentials and the server for calls; the false keeps the account from
        // registering.
        Acc(2).Configure(Config(), false);
    }
    EXPECT_TRUE(Registers().empty());   // configured for calls only
    ASSERT_EQ(Ch(1).CallOutByAccount(*driver->GetAccount(2), "sip:500@127.0.0.3", Sdp("127.0.0.1"), ""),
              0);
    auto invites = SentStarting("INVITE");
    ASSERT_EQ(invites.size(), 1u);
    const TagSipMsg first = invites[0].Parsed();
    EXPECT_EQ(first.fields.GetVal("From"), "<sip:300@127.0.0.2>");
    EXPECT_EQ(invites[0].addr.port, 5080u);   // to the account's server

    Receive(ResponseTo(invites[0], 407, "Proxy Authentication Required", "",
                       "Proxy-Authenticate: Digest realm=\"p\", nonce=\"pn\"\r\n"),
            "127.0.0.2:5080");
    // RFC 3261 wants an ACK for every final answer to an INVITE, so the 407 is acknowledged even
    // though the call goes on.
    ASSERT_EQ(SentStarting("ACK").size(), 1u);
    invites = SentStarting("INVITE");
    ASSERT_EQ(invites.size(), 2u);
    const TagSipMsg again = invites[1].Parsed();
    // Call-ID and From tag stay because it is still the same call; CSeq and Via branch change
    // because the second INVITE is a new transaction.
    EXPECT_EQ(again.callId, first.callId);
    EXPECT_EQ(again.fields.GetRaw("From"), first.fields.GetRaw("From"));   // same tag
    EXPECT_EQ(msgtext::CSeqNumber(again), 2u);
    EXPECT_NE(again.fields.GetParam("Via", "branch"), first.fields.GetParam("Via", "branch"));
    EXPECT_EQ(again.fields.GetParam("Proxy-Authorization", "uri"), "sip:500@127.0.0.3");
    // This challenge has no qop, so the response is the short form without cnonce, qop and count:
    // hence the empty texts and the 0.
    EXPECT_EQ(again.fields.GetParam("Proxy-Authorization", "response"),
              DigestResponse("p", "300", "pw300", "pn", "INVITE", "sip:500@127.0.0.3", "", "", 0));
    EXPECT_EQ(again.Body(), first.Body());
    // The challenge does not show in the channel's state, which still reads as a call being set
    // up.
    EXPECT_EQ(Ch(1).CallStateByte(), kStInvite);

    // The same challenge again: the credentials are refused, the call ends with the 407.
    Receive(ResponseTo(invites[1], 407, "Proxy Authentication Required", "",
                       "Proxy-Authenticate: Digest realm=\"p\", nonce=\"pn2\"\r\n"),
            "127.0.0.2:5080");
    // A second answer is not tried, even though the nonce is a new one. The refusal is still
    // acknowledged, which makes two ACKs.
    EXPECT_EQ(SentStarting("INVITE").size(), 2u);
    EXPECT_EQ(SentStarting("ACK").size(), 2u);
    EXPECT_EQ(Ch(1).CallStateByte(), kStRejected);
    EXPECT_EQ(Ch(1).AnswerCode(), 407);
}

TEST_F(AccountTest, CallsWithoutCredentialsOrAccountEndAtTheChallenge) {
    // A plain call has no credentials: the 401 rejects it.
    ASSERT_EQ(Ch(1).CallOut("100", "sip:500@127.0.0.3", Sdp("127.0.0.1")), 0);
    // Without an account there is no server to go through, so the answer comes from the callee's
    // own host at the default port.
    Receive(ResponseTo(SentStarting("INVITE")[0], 401, "Unauthorized", "", kChallenge),
            "127.0.0.3:5060");
    EXPECT_EQ(SentStarting("INVITE").size(), 1u);
    EXPECT_EQ(Ch(1).CallStateByte(), kStRejected);
    // An account slot that was never configured.
    EXPECT_EQ(Ch(2).CallOutByAccount(*driver->GetAccount(3), "sip:500@127.0.0.3", "", ""), -1);
    // The refused call leaves the channel idle and free of a call type, while the state byte still
    // tells that the attempt failed.
    EXPECT_EQ(Ch(2).Type(), kTypeIdle);
    EXPECT_EQ(Ch(2).CallStateByte(), kStFailed);
}

// Calls ResendWithCredentials directly, without driver or account. The request goes through twice
// with the same holder: first plain, then in its resent form, which already carries credentials
// and so is refused.
TEST(DigestClient, ResendReplacesEarlierCredentialsAndKeepsTheBody) {
    const std::string req =
        "MESSAGE sip:b@127.0.0.3 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-a\r\n"
        "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:b@127.0.0.3>\r\nCall-ID: m1\r\n"
        "CSeq: 7 MESSAGE\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";
    const std::string chal =
        "SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-a\r\n"
        "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:b@127.0.0.3>;tag=x\r\nCall-ID: m1\r\n"
        "CSeq: 7 MESSAGE\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"nn\", opaque=\"op\", "
        "qop=\"auth-int\"\r\nContent-Length: 0\r\n\r\n";
    const TagSipMsg request(req.data(), int(req.size()));
    const TagSipMsg challenge(chal.data(), int(chal.size()));
    TagDigestClient holder;
    int r = 1;
    const std::string text =
        ResendWithCredentials(challenge, request, {"a", "pa"}, holder, "z9hG4bK-b", &r);
    ASSERT_EQ(r, TagDigestClient::kUsable);
    const TagSipMsg again(text.data(), int(text.size()));
    ASSERT_TRUE(again.valid);
    // The number is raised from 7 to 8 and the method is kept, while the branch is the one passed
    // in by the caller.
    EXPECT_EQ(again.fields.GetRaw("CSeq"), "8 MESSAGE");
    EXPECT_EQ(again.fields.GetParam("Via", "branch"), "z9hG4bK-b");
    EXPECT_EQ(again.Body(), "hello");
    EXPECT_EQ(again.fields.GetParam("Authorization", "opaque"), "op");
    const auto p = [&](const char* n) { return again.fields.GetParam("Authorization", n); };
    EXPECT_EQ(p("qop"), "auth-int");
    // With auth-int the body is part of the hash, so "hello" goes in as the last argument; the 1
    // is the count for the first use of this nonce.
    EXPECT_EQ(p("response"),
              DigestResponse("r", "a", "pa", "nn", "MESSAGE", "sip:b@127.0.0.3", p("cnonce"),
                             "auth-int", 1, "hello"));
    // The resent request challenged again (not stale): refused, nothing to send.
    EXPECT_TRUE(ResendWithCredentials(challenge, again, {"a", "pa"}, holder, "z9hG4bK-c", &r).empty());
    EXPECT_EQ(r, TagDigestClient::kRefused);
}

}  // namespace
