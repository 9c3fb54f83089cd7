/*
 * Hands a SIP line's commands to the SIP stack or to the SipMsgIo in msg_ and gives the outcome
 * back to the caller. Registrar look-ups and routes call the stack directly; messages, file
 * transfers and proxy mode go through msg_. OutBuf bounds the reading of C buffers the stack
 * fills, and Cut shortens texts that arrive as std::string. Message and proxy handles are passed
 * through without being recorded, so the caller must keep them.
 */
#include "LineSipOps.h"

#include "HbrSipApi.h"
#include "SipAccounts.h"
#include "SipMsgIo.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// An out-buffer for a library call: zeroed, with its capacity; Text() reads up to the capacity
// even when the library left no terminator.
class OutBuf {
public:
    // One byte more than the capacity, which Text does not read: with cap 200 the vector has 201
    // bytes and the length search stops at 200.
    explicit OutBuf(size_t cap) : b_(cap + 1, 0) {}
    char* Data() { return b_.data(); }
    std::string Text() const { return std::string(b_.data(), strnlen(b_.data(), b_.size() - 1)); }

private:
    std::vector<char> b_;
};

// A text as a buffer of cap bytes (terminator included) holds it.
std::string& Cut(std::string& s, size_t cap) {
    // The limit counts the terminator: with cap 512 a text of 511 bytes stays whole and one of 600
    // becomes 511. cap must be at least 1, since cap - 1 would wrap round at zero.
    if (s.size() >= cap) s.resize(cap - 1);
    return s;
}

// A file name that came from a peer: only its last path component.
std::string LastPathPart(const std::string& name) {
    // Both separators count on either platform: "in/sub\scan.pdf" gives "scan.pdf". A name that
    // ends in a separator gives an empty one.
    const size_t at = name.find_last_of("/\\");
    return at == std::string::npos ? name : name.substr(at + 1);
}

}  // namespace

TagSipLineOps::TagSipLineOps(int global, int sipChannel, TagHbCard* card)
    : TagLineCall(global, 6, card), sipCh_(sipChannel), msg_(&RealSipMsgIo()) {}

// msg_ is never null, which MsgIo relies on when it dereferences it. The object is not owned, so
// it must outlive its use here; null puts the libraries back.
void TagSipLineOps::SetMsgIo(SipMsgIo* io) { msg_ = io ? io : &RealSipMsgIo(); }

int TagSipLineOps::SipGetDestAddr(const std::string& user, std::string& addr) {
    OutBuf a(200);
    int r = sip_get_dest_addr(user.c_str(), a.Data());
    // Copied whatever r is, so after a call that wrote nothing addr is empty and no longer what
    // the caller had in it.
    addr = a.Text();
    return r;
}

int TagSipLineOps::SipGetAccAddr(const std::string& user, const std::string& device, std::string& addr,
                                 int& seconds) {
    OutBuf a(200);
    int r = sip_get_acc_addr(user.c_str(), device.c_str(), a.Data(), &seconds);
    addr = a.Text();
    return r;
}

int TagSipLineOps::SipSetDialRoute(const std::string& source, const std::string& route) {
    char msg[640];
    // Only the log line is shortened: two texts of up to 256 bytes and the words round them fit in
    // 640. The stack gets both texts whole.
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

int TagSipLineOps::SipGetAccStat(const std::string& name) { return CheckAcc(name); }

int TagSipLineOps::SendIm(int acc, const std::string& dest, const std::string& type, const std::string& body,
                          int length) {
    char msg[600];
    int r;
    if (acc > 0) {
        std::snprintf(msg, sizeof msg, "sip_im_send_by_account(mCallid=%d, reqId=%d, dest=%.256s) ...", SipChannel(),
                      acc, dest.c_str());
        Log(msg);
        // The length goes only with the account send; ImSend below is given the body without it.
        r = MsgIo().ImSendByAccount(SipChannel(), acc, presentCallerId, dest, type, body, length);
        std::snprintf(msg, sizeof msg, "sip_im_send_by_account(mCallid=%d, regId=%d, %.200s -> %.200s): %d",
                      SipChannel(), acc, presentCallerId.c_str(), dest.c_str(), r);
    } else {
        std::snprintf(msg, sizeof msg, "sip_im_send((mCallid=%d, dest=%.256s) ...", SipChannel(), dest.c_str());
        Log(msg);
        r = MsgIo().ImSend(SipChannel(), presentCallerId, dest, type, body);
        std::snprintf(msg, sizeof msg, "sip_im_send(%.256s): %.256s -> %d", presentCallerId.c_str(), dest.c_str(), r);
    }
    Log(msg);
    return r;
}

int TagSipLineOps::ImTest() { return MsgIo().ImTest(); }

int TagSipLineOps::ImRead(std::string& from, std::string& to, std::string& type, std::string& body) {
    int r = MsgIo().ImRead(from, to, type, body);
    // Runs whatever r is, so the limits hold after a failed read too; the body keeps at most 3071
    // bytes.
    Cut(from, 512), Cut(to, 512), Cut(type, 300), Cut(body, 3072);
    return r;
}

int TagSipLineOps::ImRecv(std::string& methodOrCode, int& handle) {
    int r = MsgIo().ImRecv(methodOrCode, handle);
    Cut(methodOrCode, 304);
    return r;
}

int TagSipLineOps::ImMsgGetField(int handle, const std::string& name, const std::string& param, std::string& out) {
    int r = MsgIo().ImGetField(handle, name, param, out);
    Cut(out, 2048);
    return r;
}

int TagSipLineOps::ImMakeAns(int handle, int code, const std::string& reason, const std::string& extra,
                             const std::string& type, const std::string& body) {
    return MsgIo().ImMakeAns(handle, code, reason, extra, type, body);
}

int TagSipLineOps::ImMsgFree(int handle) { return MsgIo().ImFree(handle); }

int TagSipLineOps::ImMakeReq(const ImRequest& q, std::string& callId) {
    // callId goes both ways: cut here so that at most 511 bytes are handed over, and again below
    // for what comes back.
    Cut(callId, 512);
    int r = MsgIo().ImMakeReq(q, callId);
    Cut(callId, 512);
    return r;
}

int TagSipLineOps::ImFileSend(const std::string& path, std::string& name, int& session, std::string& transferId,
                              int& size, std::string& sdp) {
    session = MsgIo().FileSend(path, name, transferId, size, sdp);
    return session;
}

// The reception starts before the flow gets the answer to send back.
int TagSipLineOps::ImFileRecv(int passive, const std::string& offer, int nameById, ImFileRecvOut& out) {
    // Cleared first, so values from an earlier reception cannot be taken for new ones and session
    // stays 0 unless FileRecv sets it. The start below runs only for a session above 0.
    out = ImFileRecvOut{};
    MsgIo().FileRecv(passive, offer, nameById, out);
    out.fileName = LastPathPart(out.fileName);
    if (out.session > 0) MsgIo().FileRecvStart(out.session);
    return out.session;
}

int TagSipLineOps::ImFileCheck(int session, int& done, int& size) {
    done = size = 0;
    return MsgIo().FileCheck(session, done, size);
}

int TagSipLineOps::ImFileEnd(int session) { return MsgIo().FileEnd(session); }

int TagSipLineOps::ImFileProcAnswer(const std::string& sdp) { return MsgIo().ProcAnswer(sdp); }

int TagSipLineOps::SipProxyRecv(std::string& methodOrCode, std::string& startLine, int& handle,
                                std::string& source) {
    int r = MsgIo().ProxyRecv(methodOrCode, startLine, handle, source);
    Cut(methodOrCode, 304), Cut(startLine, 300), Cut(source, 300);
    return r;
}

int TagSipLineOps::SipProxyGetField(int handle, const std::string& name, const std::string* param,
                                    std::string& out) {
    // param stays a pointer all the way, so a null one arrives distinct from an empty text.
    int r = MsgIo().ProxyGetField(handle, name, param, out);
    Cut(out, 2048);
    return r;
}

int TagSipLineOps::SipProxyAddField(int handle, const std::string& name, const std::string& value, int flag) {
    // Field values going in are not cut; the proxy limits apply to what is read out.
    return MsgIo().ProxyAddField(handle, name, value, flag);
}

int TagSipLineOps::SipProxyRemoveField(int handle, const std::string& name) {
    return MsgIo().ProxyRemoveField(handle, name);
}

int TagSipLineOps::SipProxySend(int handle, const std::string& addr) { return MsgIo().ProxySend(handle, addr); }

int TagSipLineOps::SipProxySendEx(int handle, const std::string& addr, int release) {
    return MsgIo().ProxySendEx(handle, addr, release);
}

int TagSipLineOps::SipProxyDirAns(int handle, int code, const std::string& reason) {
    return MsgIo().ProxyDirAns(handle, code, reason);
}

int TagSipLineOps::SipProxySendKeepAlives(const std::string& addr, const std::string& data) {
    return MsgIo().SendKeepAlives(addr, data);
}
