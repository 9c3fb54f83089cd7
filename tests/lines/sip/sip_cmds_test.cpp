// The SIP commands through compiled flows on a SIP line whose libraries are not started: the
// argument and output rules of the commands, and the registrar callbacks run by the stack's
// thread (called here directly).
#include "../../engine/EngineTestUtil.h"
#include "LineCommands.h"
#include "SipAccounts.h"
#include "SipCallbacks.h"
#include "SipCard.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

struct TestSipLine : TagSipCall {
    TestSipLine() : TagSipCall(1, 1, "127.0.0.1", 10500, nullptr) {}
};

class SipCmdsTest : public ScratchDirT<TestSipLine> {
protected:
    void SetUp() override {
        ScratchDirT<TestSipLine>::SetUp();
        BindLineCommands();
    }
    // Runs the script once and returns what it printed.
    std::string Out(const std::string& script) { return Run(script); }
};

TEST_F(SipCmdsTest, ArgumentsAndOutputs) {
    const std::string d99(99, 'd'), d100(100, 'd');
    // Outputs start as "-" so that a command that leaves them shows it.
    const std::string pre = "a = \"-\"\nb = \"-\"\nc = \"-\"\nd = \"-\"\ne = \"-\"\n";
    struct Case {
        std::string script, printed;
    } cases[] = {
        // 99 characters go to the stack (not carried in this build), 100 are refused.
        {"r = ImSend(\"" + d99 + "\", \"text/plain\", \"hi\")", "-1|-|-"},
        {"r = ImSend(\"" + d100 + "\", \"text/plain\", \"hi\")", "-100|-|-"},
        {"r = SipGetAccAddr(\"8001\", \"\", a, b)", "-1||999999"},   // seconds preset and left so
        {"r = SipGetDestAddr(\"8001\", a)", "-1||-"},
        {"r = ImRecv(a, b)", "0||0"},
        {"r = ImRead(a, b, c, d)", "0|-|-"},   // outputs only on success
        {"r = ImMakeReq(\"MESSAGE\", \"\", \"a\", \"b\", \"\", \"\", \"text/plain\", \"x\", a)", "-1|-|-"},
        {"a = \"\"\nr = ImMakeReq(\"MESSAGE\", \"\", \"a\", \"b\", \"\", \"\", \"text/plain\", \"x\", a)", "-1||-"},
        {"r = ImMsgGetField(3, \"From\", \"\")", "|-|-"},   // a value function: the field text
        {"r = SipProxyRecv(a, b, c, d)", "0||"},
        {"r = SipProxyGetField(1, \"Via\", x)", "|-|-"},   // x never assigned: the whole lines
        {"r = ImFileSend(\"/no/such/file\", a, b, c, d, e)", "0|-|0"},   // MSRP not started
        {"r = ImFileCheck(5, a, b)", "-100|0|0"},
        {"r = SipGetRtpCount(a, b)", "-1|0|0"},   // no media channel
        {"r = SipGetPeerMsg(a, b)", "-199||"},     // the stack has no such channel
        {"r = SipProxySendKeepAlives(\"127.0.0.1:9\", \"x\")", "-1|-|-"},
        {"r = SipUnregisterSpecUser(\"8001pc\")", "-199|-|-"},
    };
    for (const Case& c : cases) {
        std::string script = pre + "x = NULL\n" + c.script + "\nPrint(\"\" + r + \"|\" + a + \"|\" + b)\n";
        EXPECT_EQ(Out(script), c.printed) << c.script;
    }
}

TEST_F(SipCmdsTest, AccountCheckOfTheConfiguredAccounts) {
    TagSipRegCtrl& list = SipAccounts();
    list.Clear();
    ASSERT_EQ(AddRegLine(list, 3, "0,8001,pw,10.0.0.1,5060"), 3);
    ASSERT_EQ(AddRegLine(list, 4, "1,8002,pw,10.0.0.1,5060"), 4);
    EXPECT_EQ(Out("a = SipGetAccStat(\"8001\")\nb = SipGetAccStat(\"8002\")\nc = SipGetAccStat(\"x\")\n"
                  "Print(\"\" + a + \"|\" + b + \"|\" + c)\n"),
              "3|-4|0");
    // An unregistered account as the caller id: refused before anything is sent, the idle line
    // stays idle.
    call_.SetCallerId("8002");
    EXPECT_EQ(Out("r = ImSend(\"sip:x@10.0.0.1\", \"text/plain\", \"hi\")\nPrint(r)\n"), "-2");
    EXPECT_EQ(call_.CallState(), -1);
    list.Clear();
}

// Callback functions in one script: a password function, one with two parameters, a notice.
const char* kCallbacks =
    "function Pwd(user, realm, secret)\n{\n"
    "  realm = \"example.org\"\n"
    "  secret = \"pw-\" + user\n"
    "  return(1)\n"
    "}\n"
    "function Two(user, realm)\n{\n"
    "  return(1)\n"
    "}\n"
    "function Note(who, ip, port, expires)\n{\n"
    "  p = port + 1\n"
    "  e = expires + 1\n"
    "  Print(who + \"@\" + ip + \":\" + p + \"/\" + e)\n"
    "  return(5)\n"
    "}\n"
    "n = 12\n";

TEST_F(SipCmdsTest, RegistrarCallbacksRunTheFunctionsOfTheirFlow) {
    char realm[200], secret[200];
    auto f = Compile(std::string(kCallbacks) + "SetOnSipGetAccPwd(Pwd)\nSetOnSipRegisterNotify(Note)\n"
                                               "SetOnSipGetAccPwdIp(n)\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->run.runOnce = true;
    f->RunFlow();
    // The stack's thread calls in.
    int r = -1;
    std::thread t([&] { r = SipAccPwdCallback("8001", realm, secret); });
    t.join();
    EXPECT_EQ(r, 1);
    EXPECT_STREQ(realm, "example.org");
    EXPECT_STREQ(secret, "pw-8001");
    EXPECT_EQ(SipRegNotifyCallback("8001pc", "127.0.0.2", 5062, 0), 0);
    EXPECT_EQ(ReadUtf8("_stdout1.txt"), "8001pc@127.0.0.2:5063/1");
    char prefix[200];
    EXPECT_EQ(SipAccPwdIpCallback("8001", realm, secret, prefix), -101);   // a number, no function
    f.reset();   // the flow goes: its slots are cleared
    EXPECT_EQ(SipAccPwdCallback("8001", realm, secret), -100);
    EXPECT_EQ(SipRegNotifyCallback("8001pc", "127.0.0.2", 5062, 0), -100);

    f = Compile(std::string(kCallbacks) + "SetOnSipGetAccPwd(Two)\n");
    f->run.runOnce = true;
    f->RunFlow();
    EXPECT_EQ(SipAccPwdCallback("8001", realm, secret), -102);
    f.reset();
}

// The function reads the flow's variables as the running line has set them since it registered
// the function: a user table loaded after the registration, whether the line sleeps or computes.
TEST_F(SipCmdsTest, CallbackSeesTheVariablesTheLineSetSinceItsRegistration) {
    for (const char* wait : {"Sleep(0.02)", "k = k + 1"}) {
        SCOPED_TRACE(wait);
        auto f = Compile(std::string("domain = \"\"\n"
                                     "users[\"\"] = \"\"\n"
                                     "function Pwd(user, realm, secret)\n{\n"
                                     "  realm = domain\n"
                                     "  secret = users[user];\n"
                                     "  return(1)\n"
                                     "}\n"
                                     "k = 0\n"
                                     "SetOnSipGetAccPwd(Pwd)\n"
                                     "users[\"8001\"] = \"pw1\"\n"
                                     "domain = \"example.org\"\n"
                                     "Print(\"ready\")\n"
                                     "while (1)\n{\n  ") + wait + "\n}\n");
        ASSERT_EQ(f->initRet, 0) << Report();
        std::filesystem::remove("_stdout1.txt");
        std::thread line([&] { f->RunFlow(); });
        EXPECT_TRUE(WaitFor([&] { return ReadUtf8("_stdout1.txt") == "ready"; }));
        char realm[200] = "", secret[200] = "";
        EXPECT_EQ(SipAccPwdCallback("8001", realm, secret), 1);
        EXPECT_STREQ(realm, "example.org");
        EXPECT_STREQ(secret, "pw1");
        EXPECT_EQ(SipAccPwdCallback("8002", realm, secret), 1);
        EXPECT_STREQ(secret, "NULL");   // no such user in the table
        f->RequestStop();
        line.join();
        f.reset();
    }
}

// The stack calls in while the flow that registered the function is destroyed: every call
// either runs the function whole or finds the slot empty.
TEST_F(SipCmdsTest, CallbackDuringTheFlowsDestructionRunsWholeOrNotAtAll) {
    auto f = Compile(std::string(kCallbacks) + "SetOnSipGetAccPwd(Pwd)\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->run.runOnce = true;
    f->RunFlow();
    std::atomic<bool> started{false};
    int ran = 0, empty = 0, other = 0;
    std::thread stack([&] {
        char realm[200], secret[200];
        // Until the callbacks have found the slot empty for a while (the flow is gone), however
        // fast or slow this thread runs beside the destruction; bounded in time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            int r = SipAccPwdCallback("8001", realm, secret);
            started = true;
            if (r == 1 && std::strcmp(secret, "pw-8001") == 0) ++ran;
            else if (r == -100) ++empty;
            else ++other;
            if (r == -100 && empty > 50) break;
        }
    });
    while (!started) std::this_thread::yield();
    f.reset();
    stack.join();
    EXPECT_GT(ran, 0);
    EXPECT_GT(empty, 0);
    EXPECT_EQ(other, 0);
}

}  // namespace
