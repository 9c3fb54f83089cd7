// A driver without socket or threads: the test pushes datagrams, runs the dispatcher and the
// ticks itself on a manual clock, and reads what the stack sent.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Clock.h"
#include "SipMsg.h"
#include "UADriver.h"

// Holds copies taken at the moment of sending, so it stays valid after the raw message is gone.
// Parsed builds a new message from the text on each call.
struct SentMsg {
    std::string text;
    TagNetAddr addr;
    uint32_t tick;
    TagSipMsg Parsed() const { return TagSipMsg(text.data(), int(text.size())); }
    // Without a line end the whole text is returned, since substr cuts the length at the end.
    std::string StartLine() const { return text.substr(0, text.find("\r\n")); }
};

class StackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The manual clock goes in before the driver is created, so that times taken while it is
        // built and started already come from it.
        plat::SetClockSource(&clock);
        TagUADriver::Options opt;
        opt.localIp = "127.0.0.1";
        opt.udpPort = 5060;
        opt.tcpPort = 5060;
        opt.openTransport = false;
        opt.startThreads = false;
        // The registrar's table stays in a file of this test alone.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Names of parameterized tests contain slashes, which would read as directories in the
        // path.
        for (char& c : name)
            if (c == '/') c = '_';
        regUsersFile = ::testing::TempDir() + "RegUsers-" + name + ".txt";
        // A file left by an aborted run would otherwise bring old registrations into this test.
        std::remove(regUsersFile.c_str());
        opt.regUsersFile = regUsersFile;
        // Stands in for the socket: it records the message with its address and the manual time,
        // then returns the full length to report everything as sent. It holds this, so the driver
        // must not outlive the fixture.
        opt.sendHook = [this](TagRawMsg& m) {
            sent.push_back({std::string(m.Data(), size_t(m.Length())), m.addr,
                            plat::GetTickCount()});
            return m.Length();
        };
        // Runs after the defaults are set and before the driver is made, so an override can change
        // any of them.
        Configure(opt);
        driver = std::make_unique<TagUADriver>(opt);
        ASSERT_EQ(driver->Start(), 0);
    }
    // A fixture's own driver options.
    virtual void Configure(TagUADriver::Options&) {}
    void TearDown() override {
        // The order matters. The driver goes first, while the clock and the list its hook writes
        // to still exist. The clock source is then unset, as it points into this fixture, and the
        // file is removed last, with whatever the driver wrote on its way out.
        driver.reset();
        plat::SetClockSource(nullptr);
        std::remove(regUsersFile.c_str());
    }

    // Pushes text as received from addr and runs the dispatcher once; its result.
    int Receive(const std::string& text, const std::string& from = "127.0.0.2:5062") {
        driver->PushRawMsg(TagRawMsg(from, text.data(), int(text.size())));
        return driver->ProcRecvRawMsg();
    }
    // Lets ms pass in working-thread ticks.
    void Run(uint32_t ms) {
        // Time passes in steps of 60 ms, and a started step counts in full: Run(100) makes two
        // ticks and moves the clock by 120 ms, Run(0) does nothing.
        for (uint32_t t = 0; t < ms; t += 60) {
            clock.Advance(60000);
            driver->TickAll();
        }
    }
    // Messages sent whose start line begins with prefix.
    std::vector<SentMsg> SentStarting(const std::string& prefix) const {
        // Returns copies in sending order, so messages sent later do not disturb a result a test
        // still holds.
        std::vector<SentMsg> out;
        for (const auto& s : sent)
            if (s.text.compare(0, prefix.size(), prefix) == 0) out.push_back(s);
        return out;
    }
    // The result is dereferenced unchecked, so k must be a channel the driver has.
    TagBaseTU& Ch(int k) { return *driver->GetChannel(k); }

public:
    static std::string Sdp(const char* ip = "127.0.0.2", int port = 6000) {
        return std::string("v=0\r\no=- 1 1 IN IP4 ") + ip + "\r\ns=-\r\nc=IN IP4 " + ip +
               "\r\nt=0 0\r\nm=audio " + std::to_string(port) +
               " RTP/AVP 8 0 101\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\n";
    }

    // An empty toTag makes a request outside a dialog. The extra text must consist of whole header
    // lines, each with its own line end, as it is put in unchanged. A cseqMethod of its own lets a
    // test send a CSeq that disagrees with the start line.
    static std::string Request(const std::string& method, const std::string& callId,
                               const std::string& branch, int cseq, const std::string& toTag = "",
                               const std::string& body = "", const std::string& extra = "",
                               const std::string& cseqMethod = "") {
        std::string t = method + " sip:svc@127.0.0.1:5060 SIP/2.0\r\n"
                        "Via: SIP/2.0/UDP 127.0.0.2:5062;branch=" + branch + "\r\n"
                        "From: <sip:peer@127.0.0.2:5062>;tag=peertag\r\n"
                        "To: <sip:svc@127.0.0.1:5060>" + (toTag.empty() ? "" : ";tag=" + toTag) +
                        "\r\nCall-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) + " " +
                        (cseqMethod.empty() ? method : cseqMethod) + "\r\n"
                        "Contact: <sip:peer@127.0.0.2:5062>\r\nMax-Forwards: 70\r\n" + extra;
        if (!body.empty()) t += "Content-Type: application/sdp\r\n";
        t += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return t;
    }

    // A response to a request the stack sent, with the peer's To tag.
    static std::string ResponseTo(const SentMsg& req, int code, const std::string& reason,
                                  const std::string& body = "", const std::string& extra = "") {
        // Via, From, Call-ID and CSeq are copied from the request, because the stack matches a
        // response to its transaction by them. A 100 gets no To tag, as it creates no dialog;
        // codes above it do.
        const TagSipMsg m = req.Parsed();
        std::string t = "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n";
        t += "Via: " + m.fields.GetRaw("Via") + "\r\nFrom: " + m.fields.GetRaw("From") +
             "\r\nTo: " + m.fields.GetRaw("To") + (code > 100 ? ";tag=uastag" : "") +
             "\r\nCall-ID: " + m.callId + "\r\nCSeq: " + m.fields.GetRaw("CSeq") +
             "\r\nContact: <sip:callee@127.0.0.2:5062>\r\n" + extra;
        if (!body.empty()) t += "Content-Type: application/sdp\r\n";
        t += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return t;
    }

protected:
    // Declared before the driver, so it is destroyed after it.
    plat::ManualClock clock;
    std::vector<SentMsg> sent;
    std::unique_ptr<TagUADriver> driver;
    std::string regUsersFile;
};
