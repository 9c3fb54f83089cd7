// The registrar: digest authentication through the password callbacks, per-challenge nonces,
// the table with its lookups, sweep and file. The driver runs on the manual clock.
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
        return "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + from +
               ";branch=z9hG4bK-" + callId + std::to_string(cseq) + "\r\nFrom: <sip:" + user +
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
    // The same Authorization replayed under another Call-ID: a new challenge, not stale.
    Receive(Register("1001", "r2", 1, "Expires: 3600\r\n" + auth, "127.0.0.9:5999"),
            "127.0.0.9:5999");
    EXPECT_EQ(Last().statusCode, 401);
    EXPECT_EQ(Last().fields.GetParam("WWW-Authenticate", "stale"), "");
    // Checked directly: a retransmission (the same request again) passes, another request not.
    const std::string n = Reg().MakeNonce();
    EXPECT_EQ(Reg().CheckNonce(n, "c|2 REGISTER|127.0.0.2:5062"), TagRegistrar::kNonceFresh);
    EXPECT_EQ(Reg().CheckNonce(n, "c|2 REGISTER|127.0.0.2:5062"), TagRegistrar::kNonceFresh);
    EXPECT_EQ(Reg().CheckNonce(n, "c|2 REGISTER|127.0.0.9:5062"), TagRegistrar::kNonceBad);
    EXPECT_EQ(Reg().CheckNonce(n), TagRegistrar::kNonceBad);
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
}

TEST_F(RegistrarTest, KnownCallIdSkipsAuthenticationOnlyFromTheSameSource) {
    ASSERT_EQ(RegisterWith("1001", "k1", "pw-1001"), 200);
    g_notices.clear();
    Receive(Register("1001", "k1", 3));
    EXPECT_EQ(Last().statusCode, 200);
    EXPECT_EQ(g_notices.size(), 1u);
    // The same Call-ID from another port, or naming another user: authenticated again.
    Receive(Register("1001", "k1", 4, "Expires: 3600\r\n", "127.0.0.2:5070"), "127.0.0.2:5070");
    EXPECT_EQ(Last().statusCode, 401);
    Receive(Register("1002", "k1", 5));
    EXPECT_EQ(Last().statusCode, 401);
    // Expiry 0 with the known Call-ID removes the registration.
    Receive(Register("1001", "k1", 6, "Expires: 0\r\n"));
    EXPECT_EQ(Last().statusCode, 200);
    std::string addr;
    EXPECT_EQ(AddrOf("1001", "", addr), 0);
    EXPECT_EQ(g_notices.back(), "1001 127.0.0.2:5062 0");
}

TEST_F(RegistrarTest, RefusalsBeforeAuthentication) {
    struct Case { const char* user; const char* extra; int pwdIp; const char* prefix; int code;
                  const char* reason; } cases[] = {
        {"1001", "Expires: 300\r\n", 0, "", 423, "Interval Too Brief"},
        {"nobody", "Expires: 3600\r\n", 0, "", 404, "User not found"},
        {"1001", "Expires: 3600\r\n", 1, "10.", 403, "IP does not match"},
        {"1001", "Expires: 3600\r\n", 1, "127.0.", 401, "Unauthorized"},
    };
    for (const auto& c : cases) {
        g_prefix = c.prefix;
        Reg().SetPasswordCallback(c.pwdIp ? nullptr : &PasswordCb);
        Reg().SetPasswordIpCallback(c.pwdIp ? &PasswordIpCb : nullptr);
        Receive(Register(c.user, "x", 1, c.extra));
        EXPECT_EQ(Last().statusCode, c.code) << c.user << " " << c.prefix;
        EXPECT_EQ(Last().reason, c.reason);
        if (c.code == 423) {
            EXPECT_EQ(Last().fields.GetRaw("Min-Expires"), "1800");
        }
    }
    EXPECT_TRUE(g_notices.empty());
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
    EXPECT_EQ(g_notices.back(), "1003 127.0.0.2:5062 3600");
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
    // A refresh by its known Call-ID alone does not make the file due again.
    ASSERT_TRUE(Reg().Users().Save());
    Receive(Register("1002", "f2", 9));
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

}  // namespace
