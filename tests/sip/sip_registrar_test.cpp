// The registrar: digest authentication through the password callbacks, per-challenge nonces,
// answers that do not tell users apart, the throttle of failed answers, the table with its
// lookups, sweep and file. The driver runs on the manual clock.
#include "sip_stack_fixture.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <unistd.h>

#include "Registrar.h"
#include "SipIds.h"
#include "SipLog.h"
#include "SipSettings.h"

namespace {

// What the callbacks answer and what the notice saw.
int g_pwdResult = 1;
std::string g_prefix;
std::vector<std::string> g_notices;

int PasswordCb(const char* user, char* realm, char* secret) {
    std::snprintf(realm, 200, "corp");
    if (g_pwdResult == 2)
        std::snprintf(secret, 200, "%s", Md5Hex(std::string(user) + ":corp:pw-" + user).c_str());
    else
        std::snprintf(secret, 200, "pw-%s", user);
    return std::string(user) == "nobody" ? 0 : g_pwdResult;
}

int PasswordIpCb(const char* user, char* realm, char* secret, char* prefix) {
    std::snprintf(prefix, 200, "%s", g_prefix.c_str());
    return PasswordCb(user, realm, secret);
}

int KnownOnlyCb(const char* user, char* realm, char* secret) {
    if (std::string(user) == "nobody") return 0;
    return PasswordCb(user, realm, secret);
}

int NoticeCb(const char* key, const char* ip, int port, int expires) {
    g_notices.push_back(std::string(key) + " " + ip + ":" + std::to_string(port) + " " +
                        std::to_string(expires));
    return 0;
}

class RegistrarTest : public StackTest {
protected:
    void SetUp() override {
        // The stack's log and the users file land in a folder of this test's own: the unit tests
        // of this folder run in parallel and write their logs side by side.
        home_ = std::filesystem::current_path();
        dir_ = std::filesystem::temp_directory_path() / ("hb_registrar_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
        StackTest::SetUp();
        g_pwdResult = 1;
        g_prefix.clear();
        g_notices.clear();
        SipSettings().maxRegUsers = 0;
        SipSettings().openRegistrar = 0;
        Reg().SetPasswordCallback(&PasswordCb);
        Reg().SetNoticeCallback(&NoticeCb);
    }
    void TearDown() override {
        SipSettings().maxRegUsers = 0;
        SipSettings().openRegistrar = 0;
        StackTest::TearDown();
        std::filesystem::current_path(home_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path home_, dir_;
    TagRegistrar& Reg() { return *driver->Registrar(); }

    static std::string Register(const std::string& user, const std::string& callId, int cseq,
                                const std::string& extra = "Expires: 3600\r\n",
                                const std::string& from = "127.0.0.2:5062") {
        // A branch is a token: a comma of the Call-ID has no place in it.
        std::string branch = callId;
        for (char& c : branch)
            if (c == ',') c = '-';
        return "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + from +
               ";branch=z9hG4bK-" + branch + std::to_string(cseq) + "\r\nFrom: <sip:" + user +
               "@127.0.0.1>;tag=f\r\nTo: <sip:" + user + "@127.0.0.1>\r\nCall-ID: " + callId +
               "\r\nCSeq: " + std::to_string(cseq) + " REGISTER\r\nContact: <sip:" + user + "@" +
               from + ">\r\nMax-Forwards: 70\r\n" + extra + "Content-Length: 0\r\n\r\n";
    }
    static std::string Authorization(const std::string& user, const std::string& nonce,
                                     const std::string& password) {
        const std::string resp =
            DigestResponse("corp", user, password, nonce, "REGISTER", "sip:127.0.0.1", "", "", 0);
        return "Authorization: Digest username=\"" + user + "\", realm=\"corp\", nonce=\"" +
               nonce + "\", uri=\"sip:127.0.0.1\", response=\"" + resp + "\", algorithm=MD5\r\n";
    }
    // The last answer sent: status code and message.
    TagSipMsg Last() const { return sent.back().Parsed(); }
    // Registers user: challenge, then credentials; the final answer's code.
    int RegisterWith(const std::string& user, const std::string& callId,
                     const std::string& password, const std::string& extra = "Expires: 3600\r\n",
                     const std::string& from = "127.0.0.2:5062") {
        Receive(Register(user, callId, 1, extra, from), from);
        const TagSipMsg c = Last();
        if (c.statusCode != 401) return c.statusCode;
        const std::string nonce = c.fields.GetParam("WWW-Authenticate", "nonce");
        Receive(Register(user, callId, 2, extra + Authorization(user, nonce, password), from), from);
        return Last().statusCode;
    }
    int AddrOf(const std::string& user, const std::string& device, std::string& addr,
               int* seconds = nullptr) {
        std::string ip;
        int port = 0;
        const int n = Reg().Users().GetAddr(RegistrarUser(user), device, ip, port, seconds);
        addr = n > 0 ? ip + ":" + std::to_string(port) : "";
        return n;
    }
};

TEST_F(RegistrarTest, ARegisteredPhoneKeepsTheConnectionItRegisteredOver) {
    std::set<std::string> keys;
    driver->ConnectionsInUse(keys);
    EXPECT_TRUE(keys.empty());
    // Calls to the phone go to the address it registered from, over that connection.
    ASSERT_EQ(RegisterWith("1001", "k1", "pw-1001"), 200);
    driver->ConnectionsInUse(keys);
    EXPECT_EQ(keys, std::set<std::string>{"0:127.0.0.2:5062"});
}

TEST_F(RegistrarTest, ChallengesThenAcceptsTheRightPasswordFromEitherSecretForm) {
    std::vector<std::string> nonces;
    for (int form : {1, 2}) {
        g_pwdResult = form;
        sent.clear();
        Receive(Register("1001", "c" + std::to_string(form), 1));
        const TagSipMsg c = Last();
        ASSERT_EQ(c.statusCode, 401);
        EXPECT_EQ(c.fields.GetParam("WWW-Authenticate", "realm"), "corp");
        EXPECT_EQ(sent.back().addr.port, 5062u);   // to the transport source
        const std::string nonce = c.fields.GetParam("WWW-Authenticate", "nonce");
        nonces.push_back(nonce);
        Receive(Register("1001", "c" + std::to_string(form), 2,
                         "Expires: 3600\r\n" + Authorization("1001", nonce, "pw-1001")));
        EXPECT_EQ(Last().statusCode, 200) << form;
        std::string addr;
        EXPECT_EQ(AddrOf("1001", "", addr), 1);
        EXPECT_EQ(addr, "127.0.0.2:5062");
    }
    EXPECT_EQ(g_notices.back(), "1001 127.0.0.2:5062 3600");
    // Every challenge has its own nonce.
    ASSERT_EQ(nonces.size(), 2u);
    EXPECT_NE(nonces[0], nonces[1]);
}

TEST_F(RegistrarTest, WrongPasswordIsRefusedAndTheExpectedResponseNeverLogged) {
    Receive(Register("1001", "w1", 1));
    const std::string nonce = Last().fields.GetParam("WWW-Authenticate", "nonce");
    const std::string expected =
        DigestResponse("corp", "1001", "pw-1001", nonce, "REGISTER", "sip:127.0.0.1", "", "", 0);
    Receive(Register("1001", "w1", 2, "Expires: 3600\r\n" + Authorization("1001", nonce, "bad")));
    EXPECT_EQ(Last().statusCode, 403);
    EXPECT_EQ(Last().reason, "Password Error");
    std::string addr;
    EXPECT_EQ(AddrOf("1001", "", addr), 0);
    EXPECT_TRUE(g_notices.empty());
    // The stack's log files (time-stamped names) of this folder; other tests' processes write
    // and rotate theirs beside them.
    if (TagWriteLog* log = g_sipLog.load()) log->Flush();
    std::string logs;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("log", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream in(it->path());
        std::stringstream text;
        text << in.rdbuf();
        logs += text.str();
    }
    EXPECT_NE(logs.find("wrong password: 1001 from 127.0.0.2:5062"), std::string::npos);
    EXPECT_EQ(logs.find(expected), std::string::npos);
}

TEST_F(RegistrarTest, NoncesAreTakenOnceAndExpire) {
    Receive(Register("1001", "r1", 1));
    const std::string nonce = Last().fields.GetParam("WWW-Authenticate", "nonce");
    const std::string auth = Authorization("1001", nonce, "pw-1001");
    Receive(Register("1001", "r1", 2, "Expires: 3600\r\n" + auth));
    ASSERT_EQ(Last().statusCode, 200);
    // The same Authorization replayed under another Call-ID from another address: the nonce was
    // not made for that address, a new challenge, not stale.
    Receive(Register("1001", "r2", 1, "Expires: 3600\r\n" + auth, "127.0.0.9:5999"),
            "127.0.0.9:5999");
    EXPECT_EQ(Last().statusCode, 401);
    EXPECT_EQ(Last().fields.GetParam("WWW-Authenticate", "stale"), "");
    // From the same address: the answer is right but the nonce taken, challenged anew as stale.
    g_notices.clear();
    Receive(Register("1001", "r2", 1, "Expires: 0\r\n" + auth));
    EXPECT_EQ(Last().statusCode, 401);
    EXPECT_EQ(Last().fields.GetParam("WWW-Authenticate", "stale"), "true");
    EXPECT_TRUE(g_notices.empty());
    // A retransmission of the accepted request is accepted again.
    Receive(Register("1001", "r1", 2, "Expires: 3600\r\n" + auth));
    EXPECT_EQ(Last().statusCode, 200);
    // Checked directly: made for one address only; taken by one request only.
    const std::string n = Reg().MakeNonce("127.0.0.2");
    EXPECT_EQ(Reg().CheckNonce(n, "127.0.0.2"), TagRegistrar::kNonceFresh);
    EXPECT_EQ(Reg().CheckNonce(n, "127.0.0.20"), TagRegistrar::kNonceBad);
    EXPECT_EQ(Reg().TakeNonce(n, "127.0.0.2", "c|2 REGISTER|127.0.0.2:5062"), TagNonceMemory::kTaken);
    EXPECT_EQ(Reg().TakeNonce(n, "127.0.0.2", "c|2 REGISTER|127.0.0.2:5062"), TagNonceMemory::kTaken);
    EXPECT_EQ(Reg().TakeNonce(n, "127.0.0.2", "c|3 REGISTER|127.0.0.2:5062"), TagNonceMemory::kReused);
    // A nonce of another secret (a forged one) is not taken either.
    std::string forged = nonce;
    forged[31] = forged[31] == '0' ? '1' : '0';
    Receive(Register("1002", "r3", 1, "Expires: 3600\r\n" + Authorization("1002", forged, "pw-1002")));
    EXPECT_EQ(Last().statusCode, 401);
    // Answered too late: stale, and the fresh nonce is then accepted.
    Receive(Register("1003", "r4", 1));
    const std::string old = Last().fields.GetParam("WWW-Authenticate", "nonce");
    clock.Advance(int64_t(TagRegistrar::kNonceLifeMs + 1000) * 1000);
    Receive(Register("1003", "r4", 2, "Expires: 3600\r\n" + Authorization("1003", old, "pw-1003")));
    ASSERT_EQ(Last().statusCode, 401);
    EXPECT_EQ(Last().fields.GetParam("WWW-Authenticate", "stale"), "true");
    const std::string fresh = Last().fields.GetParam("WWW-Authenticate", "nonce");
    Receive(Register("1003", "r4", 3, "Expires: 3600\r\n" + Authorization("1003", fresh, "pw-1003")));
    EXPECT_EQ(Last().statusCode, 200);
    // The requests that took nonces are kept as long as retransmissions come.
    clock.Advance(int64_t(TagRegistrar::kRetransmitMs + 1000) * 1000);
    Reg().TakeNonce(Reg().MakeNonce("127.0.0.3"), "127.0.0.3", "x");
    EXPECT_EQ(Reg().Nonces().Size(), 1u);
    EXPECT_EQ(Reg().Nonces().Sources(), 1u);
}

TEST_F(RegistrarTest, EveryRegisterIsAuthenticatedRefreshAndRemovalIncluded) {
    ASSERT_EQ(RegisterWith("1001", "k1", "pw-1001"), 200);
    g_notices.clear();
    // The same Call-ID from the same address, with no credentials or with a wrong password:
    // neither a refresh nor a removal goes through, and no notice.
    for (const char* expires : {"Expires: 3600\r\n", "Expires: 0\r\n", ""}) {
        Receive(Register("1001", "k1", 3, expires));
        EXPECT_EQ(Last().statusCode, 401) << expires;
        EXPECT_EQ(RegisterWith("1001", "k1", "bad", expires), 403) << expires;
    }
    std::string addr;
    EXPECT_EQ(AddrOf("1001", "", addr), 1);
    EXPECT_TRUE(g_notices.empty());
    // Authenticated, both go through in one challenge round.
    EXPECT_EQ(RegisterWith("1001", "k1", "pw-1001"), 200);
    EXPECT_EQ(g_notices.back(), "1001 127.0.0.2:5062 3600");
    EXPECT_EQ(RegisterWith("1001", "k1", "pw-1001", "Expires: 0\r\n"), 200);
    EXPECT_EQ(AddrOf("1001", "", addr), 0);
    EXPECT_EQ(g_notices.back(), "1001 127.0.0.2:5062 0");
}

TEST_F(RegistrarTest, AnswersDoNotTellKnownFromUnknownUsers) {
    // Each case: challenge, then an answer; the answers of the first round and of the wrong
    // answers must be alike whoever the user is.
    struct Case { const char* user; const char* password; int pwdIp; const char* prefix;
                  int code; } cases[] = {
        {"1001", "bad", 0, "", 403},           // wrong password
        {"nobody", "pw-nobody", 0, "", 403},   // unknown user
        {"nobody", "pw-nobody", 1, "", 403},
        {"1001", "pw-1001", 1, "10.", 403},    // right password, address not allowed
        {"1001", "pw-1001", 1, "127.0.", 200},
    };
    int n = 0;
    for (const auto& c : cases) {
        g_prefix = c.prefix;
        Reg().SetPasswordCallback(c.pwdIp ? nullptr : &PasswordCb);
        Reg().SetPasswordIpCallback(c.pwdIp ? &PasswordIpCb : nullptr);
        const std::string callId = "x" + std::to_string(++n);
        Receive(Register(c.user, callId, 1));
        const TagSipMsg challenge = Last();
        EXPECT_EQ(challenge.statusCode, 401) << c.user << " " << c.prefix;
        EXPECT_EQ(challenge.reason, "Unauthorized");
        EXPECT_EQ(challenge.fields.GetParam("WWW-Authenticate", "realm"), "corp");
        EXPECT_EQ(RegisterWith(c.user, callId, c.password), c.code) << c.user << " " << c.prefix;
        if (c.code == 403) {
            EXPECT_EQ(Last().reason, "Password Error");
        }
    }
    EXPECT_EQ(g_notices.size(), 1u);
    // A callback that gives no realm for unknown users: they are challenged in the realm the
    // known ones got.
    Reg().SetPasswordIpCallback(nullptr);
    Reg().SetPasswordCallback(&KnownOnlyCb);
    Receive(Register("1001", "x7", 1));
    Receive(Register("nobody", "x8", 1));
    EXPECT_EQ(Last().fields.GetParam("WWW-Authenticate", "realm"), "corp");
    // The expiry is looked at first, for everyone.
    Receive(Register("nobody", "x9", 1, "Expires: 300\r\n"));
    EXPECT_EQ(Last().statusCode, 423);
    EXPECT_EQ(Last().fields.GetRaw("Min-Expires"), "1800");
}

TEST_F(RegistrarTest, WithoutPasswordCallbackOnlyAnOpenRegistrarAccepts) {
    Reg().SetPasswordCallback(nullptr);
    Receive(Register("1001", "o1", 1));
    EXPECT_EQ(Last().statusCode, 403);
    SipSettings().openRegistrar = 1;
    Receive(Register("1001", "o1", 2));
    ASSERT_EQ(Last().statusCode, 401);
    EXPECT_EQ(Last().fields.GetParam("WWW-Authenticate", "realm"), "harbrook");
    Receive(Register("1001", "o1", 3, "Expires: 3600\r\n" + Authorization("1001", "any", "any")));
    EXPECT_EQ(Last().statusCode, 200);
}

TEST_F(RegistrarTest, UserLimitRefusesNewUsersButNotRefreshes) {
    SipSettings().maxRegUsers = 2;
    ASSERT_EQ(RegisterWith("1001", "l1", "pw-1001"), 200);
    ASSERT_EQ(RegisterWith("1002", "l2", "pw-1002"), 200);
    EXPECT_EQ(RegisterWith("1003", "l3", "pw-1003"), 406);
    EXPECT_EQ(g_notices, (std::vector<std::string>{"1001 127.0.0.2:5062 3600", "1002 127.0.0.2:5062 3600"}));
    // 1001 again under a new Call-ID from a new port: a refresh of its binding.
    EXPECT_EQ(RegisterWith("1001", "l4", "pw-1001", "Expires: 3600\r\n", "127.0.0.2:5090"), 200);
    std::string addr;
    EXPECT_EQ(AddrOf("1001", "", addr), 1);
    EXPECT_EQ(addr, "127.0.0.2:5090");
    // The old address and Call-ID lead nowhere.
    EXPECT_FALSE(Reg().Users().FindByCallId("l1", nullptr));
    EXPECT_EQ(Reg().Users().Touch("127.0.0.2", 5062), 1);   // 1002 still there
    EXPECT_EQ(Reg().Users().Size(), 2u);
}

TEST_F(RegistrarTest, DeviceTypesKeysLookupsAndRemoval) {
    ASSERT_EQ(RegisterWith("1001", "d1", "pw-1001", "Expires: 3600\r\nDevice-Type: PC\r\n"), 200);
    clock.Advance(2500000);
    ASSERT_EQ(RegisterWith("1001", "d2", "pw-1001", "Expires: 3600\r\nDevice-Type: Mobile\r\n",
                           "127.0.0.2:5064"),
              200);
    std::string addr;
    int seconds = -1;
    EXPECT_EQ(AddrOf("sip:1001@127.0.0.1", "", addr, &seconds), 2);   // a URI names the user
    EXPECT_EQ(addr, "127.0.0.2:5062");                                 // the oldest
    EXPECT_EQ(seconds, 2);
    Reg().Users().Touch("127.0.0.2", 5062);   // a keep-alive
    AddrOf("1001", "PC", addr, &seconds);
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(AddrOf("1001", "Mobile", addr), 1);
    EXPECT_EQ(addr, "127.0.0.2:5064");
    g_notices.clear();
    EXPECT_EQ(Reg().UnregisterUser("1001PC"), 1);
    EXPECT_TRUE(g_notices.empty());
    EXPECT_EQ(AddrOf("1001", "", addr), 1);
    EXPECT_EQ(addr, "127.0.0.2:5064");
}

TEST_F(RegistrarTest, ExpiredRegistrationsAreSweptWithANotice) {
    ASSERT_EQ(RegisterWith("1001", "s1", "pw-1001", "Expires: 600\r\n"), 200);
    clock.Advance(int64_t(600 * 1000 + TagRegistrar::kSweepGraceMs - 1000) * 1000);
    Reg().Step(false);
    EXPECT_EQ(Reg().Users().Size(), 1u);
    clock.Advance(2000000);
    Reg().Step(false);
    EXPECT_EQ(Reg().Users().Size(), 0u);
    EXPECT_EQ(g_notices.back(), "1001 127.0.0.2:5062 0");
}

TEST_F(RegistrarTest, TableSurvivesARestartThroughItsFile) {
    ASSERT_EQ(RegisterWith("1001", "f,1", "pw-1001", "Expires: 3600\r\nDevice-Type: PC\r\n"), 200);
    ASSERT_EQ(RegisterWith("1002", "f2", "pw-1002"), 200);
    // A refresh by its known Call-ID from the same address does not make the file due again.
    ASSERT_TRUE(Reg().Users().Save());
    ASSERT_EQ(RegisterWith("1002", "f2", "pw-1002"), 200);
    EXPECT_FALSE(Reg().Users().Save());
    {
        std::ofstream f(regUsersFile, std::ios::app);
        f << "damaged line\n";
        f << "c9, 1009, 127.0.0.2, notaport, 127.0.0.2, 5062, <sip:1009@x>, 3600, \n";
        f << "c8, 1008, 127.0.0.2, 5070, 127.0.0.2, 5070, <sip:1008@x>, 3600, \n";
    }
    TagRegUsers again(regUsersFile);
    EXPECT_EQ(again.Load(), 3);   // the two damaged lines skipped, the line after them read
    std::string ip;
    int port = 0;
    EXPECT_EQ(again.GetAddr("1001", "PC", ip, port, nullptr), 1);
    TagRegEntry e;
    ASSERT_TRUE(again.FindByCallId("f,1", &e));   // the separator inside a value survives
    EXPECT_EQ(e.device, "PC");
    EXPECT_EQ(e.to, "<sip:1001@127.0.0.1>");
    EXPECT_EQ(again.GetAddr("1008", "", ip, port, nullptr), 1);
    EXPECT_EQ(port, 5070);
}

TEST_F(RegistrarTest, WrongPasswordFloodKeepsNothingAndOthersStillRegister) {
    // One address answers every challenge wrongly, for a known and an unknown user, while a
    // phone on another address refreshes its registration: the phone gets 200 every time in one
    // round, and the wrong answers leave nothing in the nonce memory.
    const std::string flood = "127.0.0.5:5070";
    int refused = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string user = i % 2 ? "1001" : "nobody";
        const std::string callId = "fl" + std::to_string(i);
        Receive(Register(user, callId, 1, "Expires: 3600\r\n", flood), flood);
        ASSERT_EQ(Last().statusCode, 401);
        const std::string nonce = Last().fields.GetParam("WWW-Authenticate", "nonce");
        Receive(Register(user, callId, 2, "Expires: 3600\r\n" + Authorization(user, nonce, "guess"),
                         flood), flood);
        ASSERT_EQ(Last().statusCode, 403);
        ++refused;
        if (i % 100 == 0) {
            EXPECT_EQ(RegisterWith("1001", "phone", "pw-1001"), 200) << i;
            clock.Advance(1000000);
        }
    }
    EXPECT_EQ(refused, 3000);
    // Only the phone's accepted nonces are kept, all of its own address.
    EXPECT_EQ(Reg().Nonces().Size(), 30u);
    EXPECT_EQ(Reg().Nonces().Sources(), 1u);
    EXPECT_LE(Reg().Throttle().Records(), 4u);
    // The flooding address was blocked: even the right password is refused unchecked.
    EXPECT_EQ(RegisterWith("1002", "fl-right", "pw-1002", "Expires: 3600\r\n", flood), 403);
}

TEST_F(RegistrarTest, FailedAnswersBlockTheAddressNeverTheUser) {
    const uint32_t step = TagAuthThrottle::kStepMs;
    const int limit = TagAuthThrottle::kLimit;
    // The address: failures for many users (known or not) from one address; the level drains
    // with time, so a slow trickle is never blocked.
    const std::string a = "127.0.0.6:5080";
    const auto failFrom = [&](const std::string& user, const std::string& from) {
        return RegisterWith(user, "t-" + user + from, "guess", "Expires: 3600\r\n", from);
    };
    for (int i = 0; i < limit - 1; ++i) EXPECT_EQ(failFrom("u" + std::to_string(i), a), 403);
    clock.Advance(int64_t(step) * 1000);
    EXPECT_EQ(failFrom("nobody", a), 403);
    EXPECT_EQ(RegisterWith("1002", "t-ok", "pw-1002", "Expires: 3600\r\n", a), 200);
    EXPECT_EQ(failFrom("nobody", a), 403);   // the limit reached: blocked
    EXPECT_EQ(RegisterWith("1002", "t-ok", "pw-1002", "Expires: 3600\r\n", a), 403);
    clock.Advance(int64_t(TagAuthThrottle::kBlockMs) * 1000);
    EXPECT_EQ(RegisterWith("1002", "t-ok", "pw-1002", "Expires: 3600\r\n", a), 200);

    // The user: a full round of failures from each of three addresses blocks those addresses
    // only; the user still registers from a new address with the right password, and from its
    // home address.
    ASSERT_EQ(RegisterWith("1001", "home", "pw-1001", "Expires: 3600\r\n", "127.0.0.2:5062"), 200);
    for (int n = 1; n <= 3; ++n) {
        const std::string from = "127.0.1." + std::to_string(n) + ":5062";
        for (int i = 0; i < limit; ++i) EXPECT_EQ(failFrom("1001", from), 403);
        EXPECT_EQ(RegisterWith("1001", "b-" + from, "pw-1001", "Expires: 3600\r\n", from), 403) << from;
    }
    EXPECT_EQ(RegisterWith("1001", "new", "pw-1001", "Expires: 3600\r\n", "127.0.2.1:5062"), 200);
    EXPECT_EQ(RegisterWith("1001", "home", "pw-1001", "Expires: 3600\r\n", "127.0.0.2:5062"), 200);
}

// One user holds at most maxContactsPerUser registrations: the next device type gets 403 and the
// ones held stay; refreshes and removals go on, and a removal makes room. The notices follow the
// table: none for a refused registration or for the removal of one never held.
TEST_F(RegistrarTest, RegistrationsPerUserAreCapped) {
    const int cap = SipSettings().maxContactsPerUser.load();
    ASSERT_EQ(cap, 10);
    const auto reg = [&](const std::string& device, const std::string& expires = "3600") {
        return RegisterWith("1002", "c-" + device, "pw-1002", "Expires: " + expires + "\r\nDevice-Type: " + device + "\r\n");
    };
    for (int i = 0; i < cap; ++i) ASSERT_EQ(reg("d" + std::to_string(i)), 200) << i;
    EXPECT_EQ(reg("d-extra"), 403);
    EXPECT_EQ(reg("d-other"), 403);
    EXPECT_EQ(g_notices.size(), size_t(cap));
    EXPECT_EQ(g_notices.back(), "1002d9 127.0.0.2:5062 3600");
    std::string addr;
    EXPECT_EQ(AddrOf("1002", "", addr), cap);
    EXPECT_EQ(AddrOf("1002", "d-extra", addr), 0);
    g_notices.clear();
    EXPECT_EQ(reg("d3"), 200);             // a refresh of one held
    EXPECT_EQ(reg("d3", "0"), 200);        // a removal
    EXPECT_EQ(reg("d3", "0"), 200);        // nothing left to remove
    EXPECT_EQ(reg("d-extra"), 200);        // takes the place it left
    EXPECT_EQ(g_notices, (std::vector<std::string>{"1002d3 127.0.0.2:5062 3600", "1002d3 127.0.0.2:5062 0",
                                                   "1002d-extra 127.0.0.2:5062 3600"}));
    EXPECT_EQ(RegisterWith("1001", "c-1001", "pw-1001"), 200);  // other users are not held back
}

TEST(AuthThrottle, TablesStayBoundedUnderASprayOfNames) {
    TagAuthThrottle t;
    uint32_t now = 1000;
    for (size_t i = 0; i < TagAuthThrottle::kRecordsMax * 3; ++i, now += 7)
        t.Failed("127.0." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250), now);
    EXPECT_LE(t.Records(), TagAuthThrottle::kRecordsMax);
    // A block in force is among the last records to go.
    for (int i = 0; i < TagAuthThrottle::kLimit; ++i) t.Failed("127.9.9.9", now);
    for (size_t i = 0; i < 100; ++i) t.Failed("127.8.0." + std::to_string(i), now);
    EXPECT_TRUE(t.Blocked("127.9.9.9", now));
}

TEST(NonceMemory, FixedMemoryNoReplayAndRetransmissionsKnownWhileKept) {
    const uint32_t keep = 32000;
    TagNonceMemory m(keep, 4, 10, 1024);
    uint32_t counter = 0, now = 5000;
    const auto take = [&](uint32_t c, const std::string& ip, const std::string& request) {
        return m.Take("n" + std::to_string(c), c, ip, request, now);
    };
    // One address takes many: the requests kept stay bounded, per address and in all, and no
    // nonce of any address can be taken twice.
    const uint32_t phone = ++counter;
    ASSERT_EQ(take(phone, "127.0.0.2", "r"), TagNonceMemory::kTaken);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(take(++counter, "127.0.0.5", "r"), TagNonceMemory::kTaken);
    EXPECT_EQ(m.Size(), 5u);
    EXPECT_EQ(take(phone, "127.0.0.2", "other"), TagNonceMemory::kReused);
    EXPECT_EQ(take(phone, "127.0.0.2", "r"), TagNonceMemory::kTaken);   // a retransmission
    EXPECT_NE(take(3, "127.0.0.5", "replay"), TagNonceMemory::kTaken);     // pushed out, still no
    EXPECT_NE(take(3, "127.0.0.5", "r"), TagNonceMemory::kTaken);
    // A nonce made long ago but answered only now, after many others: taken (no round trip).
    const uint32_t late = ++counter;
    for (int i = 0; i < 500; ++i) take(++counter, "127.0.1." + std::to_string(i % 200), "r");
    EXPECT_LE(m.Size(), 10u);
    EXPECT_EQ(take(late, "127.0.0.5", "r"), TagNonceMemory::kTaken);
    EXPECT_EQ(take(late, "127.0.0.5", "again"), TagNonceMemory::kReused);
    // Behind the window: asked for again, never taken.
    counter += 2000;
    EXPECT_EQ(take(counter, "127.0.0.5", "r"), TagNonceMemory::kTaken);
    EXPECT_EQ(take(late + 1, "127.0.0.5", "r"), TagNonceMemory::kForgotten);
    // The requests kept go in time; their nonces stay taken, even for the same request.
    const uint32_t recent = counter;
    now += keep + 10;
    EXPECT_EQ(take(recent, "127.0.0.5", "r"), TagNonceMemory::kForgotten);
    EXPECT_EQ(take(++counter, "127.0.0.7", "r"), TagNonceMemory::kTaken);
    EXPECT_EQ(m.Size(), 1u);
    EXPECT_EQ(m.Sources(), 1u);
    // Counters wrap: the window follows them across.
    TagNonceMemory w(keep, 4, 10, 1024);
    EXPECT_EQ(w.Take("a", 0xfffffffeu, "127.0.0.2", "r", now), TagNonceMemory::kTaken);
    EXPECT_EQ(w.Take("c", 3, "127.0.0.2", "r", now), TagNonceMemory::kTaken);
    EXPECT_EQ(w.Take("a", 0xfffffffeu, "127.0.0.2", "x", now), TagNonceMemory::kReused);
    EXPECT_EQ(w.Take("b", 0xffffffffu, "127.0.0.2", "r", now), TagNonceMemory::kTaken);
}

}  // namespace
