// Exported entry points of libHbrSipApi.so: thin wrappers that find the channel and pass on.
#include "HbrSipApi.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Account.h"
#include "BoundedCopy.h"
#include "ImByAccount.h"
#include "LogFamily.h"
#include "Clock.h"
#include "Sdp.h"
#include "SipLogLine.h"
#include "SipSettings.h"
#include "UADriver.h"

namespace {

constexpr int kBadChannel = -199;
constexpr int kBadAccount = -299;
constexpr int kQueueEmpty = 0;

std::unique_ptr<TagUADriver> g_driver;

TagBaseTU* Channel(int ch) { return g_driver ? g_driver->GetChannel(ch) : nullptr; }

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

// ---------------------------------------------------------------- life cycle

int sip_start_ex(const char* localIp, unsigned short udpPort, unsigned short tcpPort) {
    if (g_driver) return kBadChannel;
    TagUADriver::Options opt;
    opt.localIp = Text(localIp);
    opt.udpPort = udpPort;
    opt.tcpPort = tcpPort;
    auto driver = std::make_unique<TagUADriver>(opt);
    const int r = driver->Start();
    if (r != 0) return r;
    g_driver = std::move(driver);
    plat::SleepMs(300);
    return 0;
}

int sip_start(const char* localIp, unsigned short port) { return sip_start_ex(localIp, port, port); }

int sip_exit(void) {
    if (g_driver) {
        g_driver->Stop();
        g_driver.reset();
    }
    return 0;
}

// ---------------------------------------------------------------- settings

int sip_set_work_type(int type) {
    SipSettings().workType = type;
    return type;
}

int sip_set_app_firewall(int flag) {
    SipSettings().appFirewall = flag;
    return flag;
}

int sip_set_im_queue_limits(int maxCount, int maxBytes) {
    if (maxCount > 0) SipSettings().imQueueMax = maxCount;
    if (maxBytes > 0) SipSettings().imQueueBytes = maxBytes;
    return 0;
}

int sip_set_max_contacts_per_user(int limit) {
    SipSettings().maxContactsPerUser = limit;
    return limit;
}

int sip_set_max_reg_users(int limit) {
    SipSettings().maxRegUsers = limit;
    char text[32];
    std::snprintf(text, sizeof text, "_maxRegUserNum=%d", limit);
    SipLogLine("sip_set_max_reg_users", text);
    return limit;
}

int sip_set_log_keep_files(int count) {
    SetLogKeepFiles(count);
    return LogKeepFiles();
}

int sip_set_open_registrar(int flag) {
    SipSettings().openRegistrar = flag;
    return flag;
}

int sip_set_sdp_media_list(const char* list) {
    SetSdpMediaList(Text(list));
    return 0;
}

int sip_init_keep_alives_tick(int* stamp) {
    SipSettings().keepAliveStamp = reinterpret_cast<int32_t*>(stamp);
    if (!stamp) return 0;
    const uint32_t now = plat::GetTickCount();
    *stamp = static_cast<int>(now);
    return static_cast<int>(now);
}

int set_default_outdial_proxy(const char* host, unsigned short port, unsigned char tcp) {
    if (!g_driver) return kBadChannel;
    g_driver->SetDefaultOutdialProxy(Text(host), port, tcp);
    return 0;
}

// ---------------------------------------------------------------- calls

int sip_call_out(int ch, const char* caller, const char* callee, const char* sdpOffer) {
    TagBaseTU* tu = Channel(ch);
    if (!tu) return kBadChannel;
    return tu->CallOut(Text(caller), Text(callee), Text(sdpOffer));
}

int sip_call_out_by_account(int ch, int account, const char* callee, const char* sdpOffer,
                            const char* from) {
    TagBaseTU* tu = Channel(ch);
    if (!tu) return kBadChannel;
    TagBaseTU* acc = g_driver->GetAccount(account);
    if (!acc) return kBadAccount;
    return tu->CallOutByAccount(*acc, Text(callee), Text(sdpOffer), Text(from));
}

int sip_call_out_b2b_forward(void) { return kBadChannel; }

int sip_call_provisional(int ch, int code) {
    TagBaseTU* tu = Channel(ch);
    return tu ? tu->Provisional(code) : kBadChannel;
}

int sip_call_accept(int ch) {
    TagBaseTU* tu = Channel(ch);
    return tu ? tu->Accept() : kBadChannel;
}

int sip_call_reject(int ch, int code) {
    TagBaseTU* tu = Channel(ch);
    return tu ? tu->Reject(code) : kBadChannel;
}

int sip_call_bye(int ch) {
    TagBaseTU* tu = Channel(ch);
    return tu ? tu->Bye() : kBadChannel;
}

int sip_call_cancel(int ch) {
    TagBaseTU* tu = Channel(ch);
    return tu ? tu->Cancel() : kBadChannel;
}

int sip_call_end(int ch) {
    TagBaseTU* tu = Channel(ch);
    return tu ? tu->End() : kBadChannel;
}

int sip_set_dial_ex_text(int ch, const char* text) {
    TagBaseTU* tu = Channel(ch);
    if (!tu) return -1;
    return tu->SetDialExtra(Text(text));
}

int sip_set_out_route(int ch, const char* sour, const char* dest) {
    TagBaseTU* tu = Channel(ch);
    if (!tu) return kBadChannel;
    tu->SetOutRoute(Text(sour), Text(dest));
    return 0;
}

int sip_channel_take_calls(int ch, int flag) {
    if (!g_driver) return kBadChannel;
    if (ch == 0) {
        for (int k = 1; k <= g_driver->ChannelCount(); ++k)
            g_driver->GetChannel(k)->SetTakesCalls(flag != 0);
        return 0;
    }
    TagBaseTU* tu = Channel(ch);
    if (!tu) return kBadChannel;
    tu->SetTakesCalls(flag != 0);
    return 0;
}

// ---------------------------------------------------------------- queries

unsigned char get_call_type(int ch) {
    TagBaseTU* tu = Channel(ch);
    return tu ? tu->Type() : 0;
}

unsigned char get_callout_state(int ch) {
    TagBaseTU* tu = Channel(ch);
    return tu ? tu->CallStateByte() : 0;
}

unsigned char get_callin_state(int ch) { return get_callout_state(ch); }

int sip_get_ans_code(int ch) {
    TagBaseTU* tu = Channel(ch);
    return tu ? tu->AnswerCode() : 0;
}

int sip_get_peer_msg(int ch, char* peerAddr, char* buf, int size) {
    TagBaseTU* tu = Channel(ch);
    return tu ? tu->GetPeerMsg(peerAddr, SIP_ADDR_TEXT_SIZE, buf, size) : kBadChannel;
}

int sip_call_get_peeraddr(int ch, char* buf, int* len) {
    TagBaseTU* tu = Channel(ch);
    if (!tu) return kBadChannel;
    tu->GetFromText(buf, len);
    return 0;
}

int sip_call_get_myaddr(int ch, char* buf, int* len) {
    TagBaseTU* tu = Channel(ch);
    if (!tu) return kBadChannel;
    tu->GetToText(buf, len);
    return 0;
}

int sip_get_dtmf_info(int ch, char* out) {
    TagBaseTU* tu = Channel(ch);
    return tu ? tu->TakeDigits(out, SIP_DTMF_SIZE) : kBadChannel;
}

int sip_call_get_ver(void) { return 1; }

// ---------------------------------------------------------------- offer and answer

unsigned char get_call_oa_state(int ch) {
    TagBaseTU* tu = Channel(ch);
    return tu ? tu->OaState(nullptr) : 0;
}

unsigned char get_call_oa_state_ex(int ch, int* newFlag) {
    TagBaseTU* tu = Channel(ch);
    if (!tu) return 0;
    uint32_t flag = 0;
    const uint8_t st = tu->OaState(&flag);
    if (newFlag) *newFlag = static_cast<int>(flag);
    return st;
}

int clear_call_oa_newflag(int ch) {
    TagBaseTU* tu = Channel(ch);
    if (!tu) return 0;
    tu->ClearOaNewFlag();
    return 1;
}

int sip_call_provider_offer_sdp(int ch, const char* sdp) {
    TagBaseTU* tu = Channel(ch);
    if (!tu) return kBadChannel;
    tu->SetLocalSdp(Text(sdp));
    return 0;
}

int sip_call_provider_answer_sdp(int ch, const char* sdp) {
    return sip_call_provider_offer_sdp(ch, sdp);
}

int sip_call_get_peer_sdp(int ch, char* out) {
    TagBaseTU* tu = Channel(ch);
    return tu ? tu->GetPeerSdp(out, SIP_PEER_SDP_SIZE) : kBadChannel;
}

int sip_call_get_peermedia_ex(int ch, int* payload, char* ip, unsigned short* port,
                              int* telephoneEvent) {
    TagBaseTU* tu = Channel(ch);
    if (!tu) return kBadChannel;
    const TagPeerMedia m = tu->PeerMedia();
    if (payload) *payload = m.payload;
    if (ip) CopyBounded(m.ip, ip, SIP_PEER_IP_SIZE);
    // A peer that takes no audio has no port to send to: its stream inactive or sendonly
    // (RFC 3264 §6.1) or its address 0.0.0.0 (RFC 3264 §8.4). The line sends nothing then.
    if (port) *port = m.TakesAudio() ? static_cast<unsigned short>(m.port) : 0;
    if (telephoneEvent) *telephoneEvent = m.telephoneEvent;
    return 0;
}

int sip_call_get_peermedia(int ch, int* payload, char* ip, unsigned short* port) {
    return sip_call_get_peermedia_ex(ch, payload, ip, port, nullptr);
}

int sip_get_init_sdp_offer_ex(const char* localIp, int rtpPort, int payload, char* sdp, int* len) {
    const std::string offer = BuildSdpOffer(Text(localIp), rtpPort, payload, kOwnTelephoneEvent);
    const int n = CopyBounded(offer, sdp, SIP_PEER_SDP_SIZE);
    if (len) *len = n;
    return 0;
}

int sip_get_init_sdp_offer(const char* localIp, int rtpPort, char* sdp, int* len) {
    return sip_get_init_sdp_offer_ex(localIp, rtpPort, -1, sdp, len);
}

int sip_get_sdp_answer(const char* localIp, int rtpPort, const char* peerSdp, char* sdp,
                       int* len) {
    std::string answer;
    const int r = BuildSdpAnswer(Text(localIp), rtpPort, Text(peerSdp), answer);
    if (r < 0) {
        if (len) *len = r;
        if (sdp && r != kSdpNoCommonCodec) sdp[0] = 0;
        return 0;
    }
    const int n = CopyBounded(answer, sdp, SIP_PEER_SDP_SIZE);
    if (len) *len = n;
    return 0;
}

// ---------------------------------------------------------------- accounts

namespace {

int ConfigureAccount(const char* fn, int account, const char* aor, const char* registrarUri,
                     const char* realmUri, const char* authUser, const char* password,
                     const char* serverUri, const char* deviceType, const char* contact,
                     int looseRoute, int expires, bool doRegister) {
    TagBaseTU* tu = g_driver ? g_driver->GetAccount(account) : nullptr;
    if (!tu) {
        SipLogLine(fn, "regTu==NULL");
        return kBadChannel;
    }
    TagAccountConfig cfg;
    cfg.aor = Text(aor);
    cfg.registrarUri = Text(registrarUri);
    cfg.realmUri = Text(realmUri);
    cfg.authUser = Text(authUser);
    cfg.password = Text(password);
    cfg.serverUri = Text(serverUri);
    cfg.deviceType = Text(deviceType);
    cfg.contact = Text(contact);
    cfg.looseRoute = looseRoute != 0;
    cfg.expires = expires;
    std::lock_guard<std::recursive_mutex> g(tu->Lock());
    const int r = tu->Account()->Configure(cfg, doRegister);
    char line[48];
    std::snprintf(line, sizeof line, "tu->SetRegisterInfo%d: %d", doRegister ? 1 : 0, r);
    SipLogLine(fn, line);
    return r;
}

}  // namespace

int sip_account_register(int account, const char* aor, const char* registrarUri,
                         const char* realmUri, const char* authUser, const char* password,
                         const char* serverUri, const char* deviceType, const char* contact,
                         int looseRoute, int expires) {
    return ConfigureAccount("sip_account_register()", account, aor, registrarUri, realmUri,
                            authUser, password, serverUri, deviceType, contact, looseRoute,
                            expires, true);
}

int sip_account_set(int account, const char* aor, const char* registrarUri, const char* realmUri,
                    const char* authUser, const char* password, const char* serverUri,
                    const char* deviceType, const char* contact, int looseRoute, int expires) {
    return ConfigureAccount("sip_account_set()", account, aor, registrarUri, realmUri, authUser,
                            password, serverUri, deviceType, contact, looseRoute, expires, false);
}

unsigned char sip_account_get_state(int account) {
    TagBaseTU* tu = g_driver ? g_driver->GetAccount(account) : nullptr;
    return tu ? tu->Account()->State() : 0;
}

int sip_account_unregister(int account) {
    TagBaseTU* tu = g_driver ? g_driver->GetAccount(account) : nullptr;
    if (!tu) return 0;
    std::lock_guard<std::recursive_mutex> g(tu->Lock());
    return tu->Account()->Unregister();
}

// ---------------------------------------------------------------- registrar

namespace {

TagRegistrar* Registrar() { return g_driver ? g_driver->Registrar() : nullptr; }

}  // namespace

int sip_on_get_acc_pwd(SipGetAccPwdFn fn) {
    if (!Registrar()) return kBadChannel;
    Registrar()->SetPasswordCallback(fn);
    return 0;
}

int sip_on_get_acc_pwd_ip(SipGetAccPwdIpFn fn) {
    if (!Registrar()) return kBadChannel;
    Registrar()->SetPasswordIpCallback(fn);
    return 0;
}

int sip_on_register_notify(SipRegisterNotifyFn fn) {
    if (!Registrar()) return kBadChannel;
    Registrar()->SetNoticeCallback(fn);
    return 0;
}

int sip_on_channel_change(SipChannelChangeFn fn) {
    TagUADriver::SetChannelChangeFn(fn);
    return 0;
}

int sip_unregister_user(const char* userAndDevice) {
    if (!Registrar()) return kBadChannel;
    Registrar()->UnregisterUser(Text(userAndDevice));
    return 0;
}

int sip_get_acc_addr(const char* user, const char* deviceType, char* addr, int* seconds) {
    if (addr) addr[0] = 0;
    if (!Registrar()) return -1;
    std::string ip;
    int port = 0;
    const int n = Registrar()->Users().GetAddr(RegistrarUser(Text(user)), Text(deviceType), ip, port, seconds);
    if (n <= 0) return -1;
    if (addr) {
        char text[SIP_ADDR_TEXT_SIZE];
        std::snprintf(text, sizeof text, "%s:%d", ip.c_str(), port);
        CopyBounded(text, addr, SIP_ADDR_TEXT_SIZE);
    }
    return n;
}

int sip_get_dest_addr(const char* user, char* addr) {
    return sip_get_acc_addr(user, "", addr, nullptr) > 0 ? 0 : -1;
}

// ---------------------------------------------------------------- instant messages

namespace {

TagImDriver* Im() { return g_driver ? g_driver->Im() : nullptr; }
TagProxyProc* Proxy() { return g_driver ? g_driver->Proxy() : nullptr; }

}  // namespace

int sip_im_send(int, const char* from, const char* to, const char* contentType, const char* body) {
    TagImDriver* im = Im();
    if (!im) return -1;
    std::string callId;
    return im->MakeReq("MESSAGE", "", Text(from), Text(to), "Accept-Contact: *;+g.oma.sip-im\r\n",
                       "", Text(contentType), Text(body), callId);
}

int sip_im_send_by_account(int ch, int account, const char* from, const char* to,
                           const char* contentType, const char* body, int length) {
    TagBaseTU* tu = Channel(ch);
    if (!tu) return kBadChannel;
    TagBaseTU* acc = g_driver->GetAccount(account);
    if (!acc) return kBadAccount;
    TagAccountData settings;
    TagDigestCredentials cred;
    if (!ImAccountOf(*acc, settings, cred)) {
        std::printf("注册帐号未配置\n");
        std::fflush(stdout);
        return -1;
    }
    if (tu->SendImByAccount(settings, cred, Text(from), Text(to), Text(contentType), body, length) != 0)
        return -1;
    return tu->WaitImResult(kImByAccountWaitMs);
}

int sip_im_test(void) {
    TagImDriver* im = Im();
    return im ? im->Test() : 0;
}

int sip_im_read(char* from, char* to, char* contentType, char* body) {
    TagImDriver* im = Im();
    if (!im) return kQueueEmpty;
    return im->Read(from, to, contentType, body, SIP_MSG_FIELD_SIZE, SIP_MSG_TEXT_SIZE);
}

int sip_im_recv(char* text, int* handle) {
    std::string what;
    int h = 0;
    TagImDriver* im = Im();
    const int r = im ? im->Recv(what, h) : kQueueEmpty;
    CopyBounded(what, text, SIP_METHOD_SIZE);
    if (handle) *handle = h;
    return r;
}

int sip_im_get_field(int handle, const char* name, const char* param, char* out) {
    TagImDriver* im = Im();
    if (!im) return -100;
    std::string text;
    const int r = im->GetField(handle, name, param, text);
    if (r != -100) CopyBounded(text, out, SIP_MSG_TEXT_SIZE);
    return r;
}

int sip_im_free(int handle) {
    TagImDriver* im = Im();
    return im ? im->Free(handle) : -1;
}

int sip_im_make_ans_ex(int handle, int code, const char* reason, const char* extraLines,
                       const char* contentType, const char* body) {
    TagImDriver* im = Im();
    if (!im) return -1;
    return im->MakeAns(handle, code, Text(reason), Text(extraLines), Text(contentType), Text(body));
}

int sip_im_make_ans(int handle, int code, const char* reason, const char* contentType,
                    const char* body) {
    return sip_im_make_ans_ex(handle, code, reason, "", contentType, body);
}

int sip_im_make_req(const char* method, const char* viaTransport, const char* from, const char* to,
                    const char* extraLines, const char* routeLines, const char* contentType,
                    const char* body, char* callId, int* answerCode, char* answerBody) {
    if (answerCode) *answerCode = 0;
    if (answerBody) answerBody[0] = 0;
    TagImDriver* im = Im();
    if (!im) return -1;
    std::string id = Text(callId);
    const int r = im->MakeReq(Text(method), Text(viaTransport), Text(from), Text(to),
                              Text(extraLines), Text(routeLines), Text(contentType), Text(body), id);
    if (callId && id != callId) CopyBounded(id, callId, SIP_CALL_ID_SIZE);
    return r;
}

// ---------------------------------------------------------------- proxy work type

int sip_proxy_recv(char* text, char* firstLine, int* handle, char* source) {
    std::string what, line, from;
    int h = 0;
    TagProxyProc* proxy = Proxy();
    const int r = proxy ? proxy->Recv(what, line, h, from) : kQueueEmpty;
    CopyBounded(what, text, SIP_METHOD_SIZE);
    CopyBounded(line, firstLine, SIP_START_LINE_SIZE);
    CopyBounded(from, source, SIP_ADDR_TEXT_SIZE);
    if (handle) *handle = h;
    return r;
}

int sip_proxy_get_field(int handle, const char* name, const char* param, char* out) {
    TagProxyProc* proxy = Proxy();
    if (!proxy) return -1;
    std::string text;
    const int r = proxy->GetField(handle, name, param, text);
    CopyBounded(text, out, SIP_MSG_TEXT_SIZE);
    return r;
}

int sip_proxy_add_field(int handle, const char* name, const char* value, int atEnd) {
    TagProxyProc* proxy = Proxy();
    if (!proxy || !name || !*name) return -1;
    return proxy->AddField(handle, name, Text(value), atEnd != 0);
}

int sip_proxy_remove_field(int handle, const char* name) {
    TagProxyProc* proxy = Proxy();
    if (!proxy || !name) return -1;
    return proxy->RemoveField(handle, name);
}

int sip_proxy_send_ex(int handle, const char* dest, int release) {
    TagProxyProc* proxy = Proxy();
    return proxy ? proxy->Send(handle, Text(dest), release != 0) : -1;
}

int sip_proxy_send(int handle, const char* dest) { return sip_proxy_send_ex(handle, dest, 1); }

int sip_proxy_dir_ans(int handle, int code, const char* reason) {
    TagProxyProc* proxy = Proxy();
    return proxy ? proxy->DirectAnswer(handle, code, Text(reason)) : -1;
}

int sp_send_keep_alives(const char* addr, const char* bytes, int length) {
    if (!g_driver) return -1;
    return g_driver->SendKeepAlive(Text(addr), bytes, length);
}

// ---------------------------------------------------------------- no effect

int add_p_asserted_identity(void) { return 0; }
int add_service_route(void) { return 0; }
