/*
 * Adapts the SIP and MSRP libraries' C calls to the strings and references the line commands use.
 * Inputs go down as C strings, and text results come back through an OutBuf and are copied out
 * whatever the return code, so a caller must check the code before using them. The receive calls
 * yield a message handle that the field, answer, send and free calls take, and the file calls
 * yield a session that ImFileCheck and ImFileEnd take. Return codes pass through unchanged except
 * in ImSend and the callback registrations.
 */
#include "LineSipOps.h"

#include "HbrMsrpApi.h"
#include "HbrSipApi.h"
#include "SipAccounts.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// An out-buffer for a library call: zeroed, with its capacity; Text() reads up to the capacity
// even when the library left no terminator.
class OutBuf {
public:
    // Copies at most cap - 1 bytes of init, so a terminator remains inside the capacity: with cap
    // 512, a 600-byte init keeps its first 511 bytes. cap must be at least 1, as cap - 1 is
    // unsigned and would wrap at 0.
    explicit OutBuf(size_t cap, const std::string& init = std::string()) : b_(cap + 1, 0) {
        std::memcpy(b_.data(), init.data(), std::min(init.size(), cap - 1));
    }
    // The sip_ calls receive this pointer without a length, so the capacity chosen by the caller
    // must cover what the library can write.
    char* Data() { return b_.data(); }
    // Leaves out the extra byte, so a library that fills the whole capacity still leaves the last
    // zero in place.
    int Cap() const { return static_cast<int>(b_.size() - 1); }
    std::string Text() const { return std::string(b_.data(), strnlen(b_.data(), b_.size() - 1)); }

private:
    std::vector<char> b_;
};

}  // namespace

int TagSipLineOps::SipGetDestAddr(const std::string& user, std::string& addr) {
    OutBuf a(200);
    int r = sip_get_dest_addr(user.c_str(), a.Data());
    addr = a.Text();
    return r;
}

int TagSipLineOps::SipGetAccAddr(const std::string& user, const std::string& device, std::string& addr,
                                 int& seconds) {
    // seconds goes to the library without being preset, so the caller's value stands if the
    // library does not write it.
    OutBuf a(200);
    int r = sip_get_acc_addr(user.c_str(), device.c_str(), a.Data(), &seconds);
    addr = a.Text();
    return r;
}

int TagSipLineOps::SipSetDialRoute(const std::string& source, const std::string& route) {
    char msg[640];
    // The limits of 256 keep the line within msg: two texts, 44 fixed characters and a number of
    // up to 11 make 567 of 640 bytes. Only the log is shortened; the library gets the full
    // strings.
    std::snprintf(msg, sizeof msg, "sip_set_out_route(callid=%d, sour='%.256s', dest='%.256s')", SipChannel(),
                  source.c_str(), route.c_str());
    Log(msg);
    return sip_set_out_route(SipChannel(), source.c_str(), route.c_str());
}

// The stack's answer to a registration of a callback does not matter to the flow.
int TagSipLineOps::SipOnGetAccPwd(AccPwdFn fn) {
    sip_on_get_acc_pwd(fn);
    return 0;
}
int TagSipLineOps::SipOnGetAccPwdIp(AccPwdIpFn fn) {
    sip_on_get_acc_pwd_ip(fn);
    return 0;
}
int TagSipLineOps::SipOnRegisterNotify(RegNotifyFn fn) {
    sip_on_register_notify(fn);
    return 0;
}

int TagSipLineOps::SipUnregisterSpecUser(const std::string& userAndDevice) {
    return sip_unregister_user(userAndDevice.c_str());
}

// Uses the same check that ImSend makes for its sender: a negative result here is what makes
// ImSend return -2.
int TagSipLineOps::SipGetAccStat(const std::string& name) { return CheckAcc(name); }

// Sends as presentCallerId, and that name's account decides the path: negative sends nothing and
// returns -2, positive sends through that registration, and 0 sends without one.
int TagSipLineOps::ImSend(const std::string& dest, const std::string& type, const std::string& body, int length) {
    char msg[600];
    std::snprintf(msg, sizeof msg, "ImSend(%.256s -> %.256s)...", presentCallerId.c_str(), dest.c_str());
    Log(msg);
    // Cleared before the account check, so the old callee is gone even when nothing is sent.
    calleeId.clear();
    const int acc = CheckAcc(presentCallerId);
    std::snprintf(msg, sizeof msg, "CheckAcc=%d", acc);
    Log(msg);
    if (acc < 0) {
        const int st = CallState();
        // States 0, 1 and 6 are a call being dialled, talking or ringing, the same test
        // EndLeftCall makes.
        if (st == 0 || st == 1 || st == 6) Hangup();   // an idle line stays as it is
        return -2;
    }
    int r;
    if (acc > 0) {
        r = sip_im_send_by_account(SipChannel(), acc, presentCallerId.c_str(), dest.c_str(), type.c_str(),
                                   body.c_str(), length);
        std::snprintf(msg, sizeof msg, "sip_im_send_by_account(mCallid=%d, regId=%d, %.200s -> %.200s): %d",
                      SipChannel(), acc, presentCallerId.c_str(), dest.c_str(), r);
    } else {
        // length is not passed on this path, so the body has to be text that ends at its first
        // zero byte.
        r = sip_im_send(SipChannel(), presentCallerId.c_str(), dest.c_str(), type.c_str(), body.c_str());
        std::snprintf(msg, sizeof msg, "sip_im_send(%d): %.256s -> %d", SipChannel(), dest.c_str(), r);
    }
    Log(msg);
    return r;
}

int TagSipLineOps::ImTest() { return sip_im_test(); }

int TagSipLineOps::ImRead(std::string& from, std::string& to, std::string& type, std::string& body) {
    OutBuf f(512), t(512), c(300), b(3072);
    int r = sip_im_read(f.Data(), t.Data(), c.Data(), b.Data());
    from = f.Text(), to = t.Text(), type = c.Text(), body = b.Text();
    return r;
}

int TagSipLineOps::ImRecv(std::string& methodOrCode, int& handle) {
    OutBuf m(304);
    // Preset so that the caller sees 0 when the library delivers no message handle.
    handle = 0;
    int r = sip_im_recv(m.Data(), &handle);
    methodOrCode = m.Text();
    return r;
}

int TagSipLineOps::ImMsgGetField(int handle, const std::string& name, const std::string& param, std::string& out) {
    OutBuf v(2048);
    int r = sip_im_get_field(handle, name.c_str(), param.c_str(), v.Data());
    out = v.Text();
    return r;
}

int TagSipLineOps::ImMakeAns(int handle, int code, const std::string& reason, const std::string& extra,
                             const std::string& type, const std::string& body) {
    return sip_im_make_ans_ex(handle, code, reason.c_str(), extra.c_str(), type.c_str(), body.c_str());
}

int TagSipLineOps::ImMsgFree(int handle) { return sip_im_free(handle); }

int TagSipLineOps::ImMakeReq(const ImRequest& q, std::string& callId) {
    // callId works both ways: its text is offered to the library in the buffer, then replaced by
    // what the buffer holds after the call. A longer id than 511 bytes is cut.
    OutBuf id(512, callId);
    int r = sip_im_make_req(q.method.c_str(), q.via.c_str(), q.from.c_str(), q.to.c_str(), q.extraLines.c_str(),
                            q.routeLines.c_str(), q.contentType.c_str(), q.body.c_str(), id.Data(), nullptr,
                            nullptr);
    callId = id.Text();
    return r;
}

int TagSipLineOps::ImFileSend(const std::string& path, std::string& name, int& session, std::string& transferId,
                              int& size, std::string& sdp) {
    // name also goes in and comes back, so the library can keep or replace the name the caller
    // proposed.
    OutBuf n(1024, name), t(512), s(1024);
    size = 0;
    session = HbrMsrpFileSend(path.c_str(), n.Data(), n.Cap(), t.Data(), t.Cap(), &size, s.Data(), s.Cap());
    name = n.Text(), transferId = t.Text(), sdp = s.Text();
    return session;
}

int TagSipLineOps::ImFileRecv(int passive, const std::string& offer, int nameById, ImFileRecvOut& out) {
    OutBuf p(2048), n(1024), t(512), a(1024);
    out.fileSize = 0;
    out.session = HbrMsrpFileRecv(passive, offer.c_str(), nameById, p.Data(), p.Cap(), n.Data(), n.Cap(), t.Data(),
                                  t.Cap(), &out.fileSize, a.Data(), a.Cap());
    out.savePath = p.Text(), out.fileName = n.Text(), out.transferId = t.Text(), out.sdpAnswer = a.Text();
    // Only a positive session is started, and this happens before the caller gets the SDP answer
    // to send. Other values are returned as they are, with nothing started.
    if (out.session > 0) HbrMsrpFileRecvStart(out.session, "");
    return out.session;
}

int TagSipLineOps::ImFileCheck(int session, int& done, int& size) {
    done = size = 0;
    return HbrMsrpFileCheck(session, &done, &size);
}

int TagSipLineOps::ImFileEnd(int session) { return HbrMsrpFileEnd(session); }

int TagSipLineOps::ImFileProcAnswer(const std::string& sdp) { return HbrMsrpProcAnswer(sdp.c_str()); }

int TagSipLineOps::SipProxyRecv(std::string& methodOrCode, std::string& startLine, int& handle,
                                std::string& source) {
    OutBuf m(304), l(300), s(300);
    handle = 0;
    int r = sip_proxy_recv(m.Data(), l.Data(), &handle, s.Data());
    methodOrCode = m.Text(), startLine = l.Text(), source = s.Text();
    return r;
}

int TagSipLineOps::SipProxyGetField(int handle, const std::string& name, const std::string* param,
                                    std::string& out) {
    OutBuf v(2048);
    // A null param stays null, so the library can tell a parameter not given from an empty one;
    // ImMsgGetField has no such case.
    int r = sip_proxy_get_field(handle, name.c_str(), param ? param->c_str() : nullptr, v.Data());
    out = v.Text();
    return r;
}

int TagSipLineOps::SipProxyAddField(int handle, const std::string& name, const std::string& value, int flag) {
    return sip_proxy_add_field(handle, name.c_str(), value.c_str(), flag);
}

int TagSipLineOps::SipProxyRemoveField(int handle, const std::string& name) {
    return sip_proxy_remove_field(handle, name.c_str());
}

int TagSipLineOps::SipProxySend(int handle, const std::string& addr) { return sip_proxy_send(handle, addr.c_str()); }

int TagSipLineOps::SipProxySendEx(int handle, const std::string& addr, int release) {
    return sip_proxy_send_ex(handle, addr.c_str(), release);
}

int TagSipLineOps::SipProxyDirAns(int handle, int code, const std::string& reason) {
    return sip_proxy_dir_ans(handle, code, reason.c_str());
}

int TagSipLineOps::SipProxySendKeepAlives(const std::string& addr, const std::string& data) {
    // Passes pointer and size rather than a C string, so zero bytes inside data count as part of
    // it.
    return sp_send_keep_alives(addr.c_str(), data.data(), static_cast<int>(data.size()));
}
