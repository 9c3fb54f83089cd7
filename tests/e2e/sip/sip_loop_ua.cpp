// Test peer built from the stack's pieces: the UDP transport, the parser, the builders, the SDP
// answer and the digest check. It answers OPTIONS, INVITE (with an SDP answer), BYE and
// REGISTER (digest challenge and check) on 127.0.0.1:PORT for SECONDS and prints counters.
// Usage: sip_loop_ua PORT SECONDS USER PASSWORD
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "Clock.h"
#include "MsgBuilders.h"
#include "Sdp.h"
#include "SdpOa.h"
#include "SipIds.h"
#include "SipMsg.h"
#include "SocketLayer.h"
#include "Transport.h"

namespace {

class LoopOwner : public ISipTransportOwner {
public:
    explicit LoopOwner(int port) : port_(port) {}
    bool IsRunning() const override { return running_.load(); }
    void StopRunning() override { running_ = false; }
    std::string LocalIp() const override { return "127.0.0.1"; }
    int UdpPort() const override { return port_; }
    int TcpPort() const override { return port_; }
    void PushRawMsg(const TagRawMsg& m) override {
        std::lock_guard<std::mutex> g(lock_);
        queue_.push_back(m);
    }
    bool Pop(TagRawMsg& m) {
        std::lock_guard<std::mutex> g(lock_);
        if (queue_.empty()) return false;
        m = queue_.front();
        queue_.pop_front();
        return true;
    }

private:
    int port_;
    std::atomic<bool> running_{true};
    std::mutex lock_;
    std::deque<TagRawMsg> queue_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: sip_loop_ua PORT SECONDS USER PASSWORD\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int seconds = std::atoi(argv[2]);
    const std::string user = argv[3], password = argv[4], realm = "loop";
    SocketLayerHooks hooks;
    hooks.sipVariant = true;
    SetSocketLayerHooks(hooks);
    SetSdpMediaList("8,0,18,3,98");   // sipp offers PCMU only
    LoopOwner owner(port);
    TagStackInfo st;
    st.localIp = "127.0.0.1";
    st.udpPort = port;
    st.tcpPort = port;
    int received = 0, invalid = 0, options = 0, invites = 0, answered = 0, noCodec = 0, byes = 0,
        challenges = 0, digestOk = 0, digestBad = 0;
    {
        TagTransportLayer transport(owner);
        if (!transport.IsOpen()) return 3;
        const int64_t end = plat::NowMs() + seconds * 1000;
        while (plat::NowMs() < end) {
            TagRawMsg raw;
            if (!owner.Pop(raw)) {
                plat::SleepMs(5);
                continue;
            }
            ++received;
            TagSipMsg req(raw.Data(), raw.Length(), raw.tick);
            if (!req.valid) {
                ++invalid;
                continue;
            }
            if (req.isResponse || req.method == "ACK") continue;
            TagRawMsg out;
            auto answer = [&](int code, const char* reason, const std::string& sdp) {
                MakeAnswer(st, 2000, req, code, reason, sdp, out, nullptr);
                out.addr = raw.addr;   // back to the source
                transport.SendMsg(out);
            };
            if (req.method == "OPTIONS") {
                ++options;
                answer(200, "OK", "");
            } else if (req.method == "INVITE") {
                ++invites;
                answer(100, "Trying", "");
                TagSdpOaProc oa;
                oa.SetLocalSdp(BuildSdpOffer("127.0.0.1", 10500, -1, 101));
                oa.OnReceive(req);
                if (oa.OnSendAnswer(req, 200) == kSdpNoCommonCodec) {
                    ++noCodec;
                    answer(488, "Not Acceptable Here", "");
                } else {
                    ++answered;
                    answer(200, "OK", oa.pendingSdp);
                }
            } else if (req.method == "BYE") {
                ++byes;
                answer(200, "OK", "");
            } else if (req.method == "REGISTER") {
                const std::string response = req.fields.GetParam("Authorization", "response");
                if (response.empty()) {
                    ++challenges;
                    MakeChallenge(st, req, realm, out);
                    out.addr = raw.addr;
                    transport.SendMsg(out);
                    continue;
                }
                const TagMsgFieldRow& auth = req.fields.Find("Authorization")->rows.front();
                auto param = [&](const char* n) {
                    auto it = auth.paras.find(n);
                    return it == auth.paras.end() ? std::string() : it->second;
                };
                const std::string expected =
                    param("qop").empty()
                        ? DigestCheck(Md5Hex(user + ":" + realm + ":" + password), param("nonce"),
                                      "REGISTER", param("uri"))
                        : DigestResponse(realm, user, password, param("nonce"), "REGISTER",
                                         param("uri"), param("cnonce"), param("qop"),
                                         std::atoi(param("nc").c_str()));
                if (expected == response && param("username") == user) {
                    ++digestOk;
                    answer(200, "OK", "");
                } else {
                    ++digestBad;
                    answer(403, "Password Error", "");
                }
            } else {
                answer(200, "OK", "");
            }
        }
    }
    std::printf("received=%d invalid=%d options=%d invites=%d answered=%d nocodec=%d byes=%d "
                "challenges=%d digest_ok=%d digest_bad=%d\n",
                received, invalid, options, invites, answered, noCodec, byes, challenges, digestOk,
                digestBad);
    return 0;
}
