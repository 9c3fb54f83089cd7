// Instant messages, MSRP file transfer and proxy mode through compiled flows on a SIP line whose
// message services are scripted, and the registrar callbacks' private copy of the flow.
#include "EngineTestUtil.h"
#include "LineCommands.h"
#include "ScriptedSip.h"
#include "SipAccounts.h"
#include "SipCallbacks.h"
#include "SipMsgIo.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// The stack's message services and the MSRP library as a test sets them; every call recorded
// as one text line.
class ScriptedMsg : public SipMsgIo {
public:
    std::vector<std::string> calls;
    int result = 0;
    // What the reads hand out.
    std::string from, to, type, body, method, startLine, source, field, fileName = "f.bin";
    int handle = 0, session = 0;

    int ImSend(int ch, const std::string& f, const std::string& t, const std::string& ty,
               const std::string& b) override {
        return Rec("send " + std::to_string(ch) + " " + f + " " + t + " " + ty + " " + b);
    }
    int ImSendByAccount(int ch, int acc, const std::string& f, const std::string& t, const std::string& ty,
                        const std::string& b, int len) override {
        return Rec("sendacc " + std::to_string(ch) + " " + std::to_string(acc) + " " + f + " " + t + " " + ty + " " +
                   b + " " + std::to_string(len));
    }
    int ImRead(std::string& f, std::string& t, std::string& ty, std::string& b) override {
        f = from, t = to, ty = type, b = body;
        return Rec("read");
    }
    int ImRecv(std::string& m, int& h) override {
        m = method, h = handle;
        return Rec("recv");
    }
    int ImGetField(int h, const std::string& n, const std::string& p, std::string& out) override {
        out = field;
        return Rec("field " + std::to_string(h) + " " + n + " " + p);
    }
    int ImMakeAns(int h, int code, const std::string& reason, const std::string& extra, const std::string& ty,
                  const std::string& b) override {
        return Rec("ans " + std::to_string(h) + " " + std::to_string(code) + " " + reason + " " + extra + " " + ty +
                   " " + b);
    }
    int ImFree(int h) override { return Rec("free " + std::to_string(h)); }
    int ImMakeReq(const ImRequest& q, std::string& callId) override {
        Rec("req " + q.method + " " + q.from + " " + q.to + " " + q.body + " id=" + callId);
        if (callId.empty()) callId = "made-id";
        return result;
    }
    int ProxyRecv(std::string& m, std::string& l, int& h, std::string& s) override {
        m = method, l = startLine, h = handle, s = source;
        return Rec("precv");
    }
    int ProxyGetField(int h, const std::string& n, const std::string* p, std::string& out) override {
        out = field;
        return Rec("pfield " + std::to_string(h) + " " + n + " " + (p ? "[" + *p + "]" : "null"));
    }
    int ProxyAddField(int h, const std::string& n, const std::string& v, int atEnd) override {
        return Rec("padd " + std::to_string(h) + " " + n + " " + v + " " + std::to_string(atEnd));
    }
    int ProxyRemoveField(int h, const std::string& n) override { return Rec("premove " + std::to_string(h) + " " + n); }
    int ProxySend(int h, const std::string& a) override { return Rec("psend " + std::to_string(h) + " " + a); }
    int ProxySendEx(int h, const std::string& a, int rel) override {
        return Rec("psendex " + std::to_string(h) + " " + a + " " + std::to_string(rel));
    }
    int ProxyDirAns(int h, int code, const std::string& reason) override {
        return Rec("pans " + std::to_string(h) + " " + std::to_string(code) + " " + reason);
    }
    int SendKeepAlives(const std::string& a, const std::string& d) override { return Rec("keep " + a + " " + d); }
    int FileSend(const std::string& path, std::string& name, std::string& id, int& size, std::string& sdp) override {
        Rec("fsend " + path + " [" + name + "]");
        if (name.empty()) name = fileName;
        id = "tid", size = 42, sdp = "v=0 offer";
        return session;
    }
    void FileRecv(int passive, const std::string& offer, int byId, ImFileRecvOut& out) override {
        Rec("frecv " + std::to_string(passive) + " " + offer + " " + std::to_string(byId));
        out.session = session, out.fileName = fileName, out.savePath = "/save/x", out.transferId = "tid";
        out.fileSize = 42, out.sdpAnswer = "v=0 answer";
    }
    int FileRecvStart(int s) override { return Rec("fstart " + std::to_string(s)); }
    int FileCheck(int s, int& done, int& size) override {
        done = 7, size = 42;
        return Rec("fcheck " + std::to_string(s));
    }
    int FileEnd(int s) override { return Rec("fend " + std::to_string(s)); }
    int ProcAnswer(const std::string& sdp) override { return Rec("fanswer " + sdp); }

    std::string Calls() const {
        std::string s;
        for (const std::string& c : calls) s += (s.empty() ? "" : "\n") + c;
        return s;
    }

private:
    int Rec(const std::string& c) {
        calls.push_back(c);
        return result;
    }
};

class ImCmdsTest : public ScratchDirT<ScriptedSipLine> {
protected:
    void SetUp() override {
        ScratchDirT<ScriptedSipLine>::SetUp();
        BindLineCommands();
        call_.SetMsgIo(&msg_);
    }
    // Runs the script once (its output variables declared first); what it printed, then the
    // library calls it made.
    std::string Out(const std::string& script) {
        std::string decl;
        for (const char* v : {"a", "b", "c", "d", "e", "f", "h", "l", "m", "n", "o", "p", "s", "t", "v", "w", "z",
                              "la", "lc", "ld", "lr", "lv"})
            decl += std::string(v) + " = 0\n";
        msg_.calls.clear();
        const std::string printed = Run(decl + script);
        return printed + "\n" + msg_.Calls();
    }
    ScriptedMsg msg_;
};

TEST_F(ImCmdsTest, ImSendGoesByTheCallersAccountPlainlyOrNotAtAll) {
    TagSipRegCtrl& list = SipAccounts();
    list.Clear();
    ASSERT_EQ(AddRegLine(list, 3, "0,8001,pw,10.0.0.1,5060"), 3);    // registered
    ASSERT_EQ(AddRegLine(list, 4, "1,8002,pw,10.0.0.1,5060"), 4);    // configured only
    msg_.result = 200;
    const std::string d100(100, 'd');
    struct Case {
        std::string caller, dest, out;
    } cases[] = {
        {"8001", "sip:x@10.0.0.2", "200\nsendacc 1 3 8001 sip:x@10.0.0.2 text/plain hello 5"},
        {"555", "sip:x@10.0.0.2", "200\nsend 1 555 sip:x@10.0.0.2 text/plain hello"},
        {"8002", "sip:x@10.0.0.2", "-2\n"},   // the account did not register: nothing sent
        {"8001", d100, "-100\n"},             // destination too long
    };
    for (const Case& c : cases) {
        call_.SetCallerId(c.caller);
        EXPECT_EQ(Out("r = ImSend(\"" + c.dest + "\", \"text/plain\", \"hello\")\nPrint(r)\n"), c.out) << c.caller;
    }
    list.Clear();
}

TEST_F(ImCmdsTest, ReceivedTextsAreCutToTheCommandsBuffersAndWrittenOnlyOnSuccess) {
    msg_.from = std::string(3000, 'f'), msg_.to = "<sip:l@h>", msg_.type = std::string(400, 't');
    msg_.body = std::string(20000, 'b');
    msg_.result = 2;
    const std::string script = "a = \"-\"\nb = \"-\"\nc = \"-\"\nd = \"-\"\nr = ImRead(a, b, c, d)\n"
                               "Strlen(a, la)\nStrlen(c, lc)\nStrlen(d, ld)\n"
                               "Print(\"\" + r + \"|\" + la + \"|\" + b + \"|\" + lc + \"|\" + ld)\n";
    EXPECT_EQ(Out(script), "2|511|<sip:l@h>|299|3071\nread");
    msg_.result = 0;
    EXPECT_EQ(Out(script), "0|1|-|1|1\nread");

    msg_.method = std::string(500, 'M'), msg_.handle = 9, msg_.result = 1;
    EXPECT_EQ(Out("r = ImRecv(a, b)\nStrlen(a, la)\nPrint(\"\" + r + \"|\" + la + \"|\" + b)\n"), "1|303|9\nrecv");
    msg_.field = std::string(5000, 'v');
    EXPECT_EQ(Out("v = ImMsgGetField(9, \"From\", \"tag\")\nStrlen(_retVal, lr)\nStrlen(v, lv)\n"
                  "Print(\"\" + lv + \"|\" + lr)\n"),
              "2047|2047\nfield 9 From tag");
}

TEST_F(ImCmdsTest, AnswersAndRequestsReachTheStack) {
    msg_.result = 0;
    EXPECT_EQ(Out("c = \"200\"\nr = ImMakeAns(4, c, \"OK\", \"X-A: 1\", \"text/plain\", \"fine\")\n"
                  "f = ImMsgFree(4)\nPrint(r)\n"),
              "0\nans 4 200 OK X-A: 1 text/plain fine\nfree 4");
    // The call id is written back only when the flow left it empty.
    const std::string req = "r = ImMakeReq(\"MESSAGE\", \"UDP\", \"sip:a@h\", \"sip:b@h\", \"\", \"\", \"text/plain\", "
                            "\"x\", id)\nPrint(id)\n";
    EXPECT_EQ(Out("id = \"\"\n" + req), "made-id\nreq MESSAGE sip:a@h sip:b@h x id=");
    EXPECT_EQ(Out("id = \"mine\"\n" + req), "mine\nreq MESSAGE sip:a@h sip:b@h x id=mine");
}

TEST_F(ImCmdsTest, FileTransferStartsTheReceptionAndKeepsOnlyThePeersLastNameComponent) {
    msg_.session = 5;
    struct Case {
        std::string offered, kept;
    } names[] = {{"../../etc/passwd", "passwd"}, {"a\\b\\c.txt", "c.txt"}, {"plain.bin", "plain.bin"}};
    for (const Case& n : names) {
        msg_.fileName = n.offered;
        EXPECT_EQ(Out("r = ImFileRecv(\"1\", \"v=0 offer\", 0, s, p, n, t, z, a)\n"
                      "Print(\"\" + r + \"|\" + s + \"|\" + p + \"|\" + n + \"|\" + t + \"|\" + z + \"|\" + a)\n"),
                  "5|5|/save/x|" + n.kept + "|tid|42|v=0 answer\nfrecv 1 v=0 offer 0\nfstart 5");
    }
    msg_.session = 0;   // refused: nothing started
    EXPECT_EQ(Out("r = ImFileRecv(0, \"bad\", 1, s, p, n, t, z, a)\nPrint(r)\n"), "0\nfrecv 0 bad 1");

    // The announced name goes back only when the flow gave none.
    msg_.session = 6, msg_.fileName = "own.bin";
    EXPECT_EQ(Out("n = \"\"\nr = ImFileSend(\"/d/own.bin\", n, s, t, z, o)\n"
                  "Print(\"\" + r + \"|\" + n + \"|\" + s + \"|\" + t + \"|\" + z + \"|\" + o)\n"),
              "6|own.bin|6|tid|42|v=0 offer\nfsend /d/own.bin []");
    EXPECT_EQ(Out("n = \"as.bin\"\nr = ImFileSend(\"/d/own.bin\", n, s, t, z, o)\nPrint(n)\n"),
              "as.bin\nfsend /d/own.bin [as.bin]");
    msg_.result = 2;
    EXPECT_EQ(Out("r = ImFileCheck(6, d, z)\ne = ImFileEnd(6)\np = ImFileProcAnswer(\"v=0 a\")\n"
                  "Print(\"\" + r + \"|\" + d + \"|\" + z)\n"),
              "2|7|42\nfcheck 6\nfend 6\nfanswer v=0 a");
}

TEST_F(ImCmdsTest, ProxyCommandsHandTheirArgumentsOn) {
    msg_.method = "INVITE", msg_.startLine = "INVITE sip:b@h SIP/2.0", msg_.source = "TCP 127.0.0.2:5060";
    msg_.handle = 3, msg_.result = 1, msg_.field = "SIP/2.0/UDP 127.0.0.2";
    EXPECT_EQ(Out("r = SipProxyRecv(m, l, h, s)\nPrint(\"\" + r + \"|\" + m + \"|\" + l + \"|\" + h + \"|\" + s)\n"),
              "1|INVITE|INVITE sip:b@h SIP/2.0|3|TCP 127.0.0.2:5060\nprecv");
    // A parameter that never held a value asks for the whole lines; a number is sent as text.
    msg_.result = 0;
    EXPECT_EQ(Out("x = NULL\nv = SipProxyGetField(3, \"Via\", x)\nw = SipProxyGetField(3, \"Via\", \"branch\")\n"
                  "n = 70\nSipProxyAddField(3, \"Max-Forwards\", n, \"1\")\nSipProxyRemoveField(3, \"Route\")\n"
                  "SipProxySendEx(3, \"127.0.0.3:5060\", \"0\")\nSipProxySend(3, \"127.0.0.3:5060\")\n"
                  "SipProxyDirAns(4, \"486\", \"Busy Here\")\nSipProxySendKeepAlives(\"127.0.0.2:5060\", \"\\r\\n\")\n"
                  "Print(v)\n"),
              "SIP/2.0/UDP 127.0.0.2\npfield 3 Via null\npfield 3 Via [branch]\npadd 3 Max-Forwards 70 1\n"
              "premove 3 Route\npsendex 3 127.0.0.3:5060 0\npsend 3 127.0.0.3:5060\npans 4 486 Busy Here\n"
              "keep 127.0.0.2:5060 \r\n");
}

// The password function counts its calls in a flow variable and keeps the user in a local; the
// flow calls the same function on its own thread while the stack's thread calls in.
const char* kPrivate =
    "calls = 0\n"
    "function Pwd(user, realm, secret)\n{\n"
    "  mine = user\n"
    "  calls = calls + 1\n"
    "  i = 0\n"
    "  while(i < 20)\n  {\n    i = i + 1\n  }\n"
    "  realm = \"r\"\n"
    "  secret = \"pw-\" + mine\n"
    "  return(1)\n"
    "}\n"
    "SetOnSipGetAccPwd(Pwd)\n";

TEST_F(ImCmdsTest, CallbacksRunInAPrivateCopyOfTheFlow) {
    auto f = Compile(std::string(kPrivate) + "k = 0\nbad = 0\na = \"\"\nb = \"\"\nwhile(k < 300)\n{\n  r = Pwd(\"flow\", a, b)\n"
                                             "  if(b != \"pw-flow\")\n  {\n    bad = bad + 1\n  }\n  k = k + 1\n}\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->run.runOnce = true;
    std::atomic<bool> stop{false};
    std::atomic<int> ran{0}, wrong{0};
    std::thread stack([&] {
        char realm[200], secret[200];
        while (!stop) {
            int r = SipAccPwdCallback("8001", realm, secret);
            if (r == -100) continue;   // not registered yet
            (r == 1 && std::strcmp(secret, "pw-8001") == 0 && std::strcmp(realm, "r") == 0) ? ++ran : ++wrong;
        }
    });
    f->RunFlow();
    while (ran < 50 && wrong == 0) std::this_thread::yield();
    stop = true;
    stack.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(Var(*f, "bad")->ToInt(), 0);
    EXPECT_EQ(Var(*f, "calls")->ToInt(), 300);   // the callbacks counted in their own copy
    f.reset();
    char realm[200], secret[200];
    EXPECT_EQ(SipAccPwdCallback("8001", realm, secret), -100);
}

}  // namespace
