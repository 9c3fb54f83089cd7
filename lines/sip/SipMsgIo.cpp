/*
 * Passes a line's message, proxy and file-transfer requests on to the SIP and MSRP C libraries.
 * Input texts go in as C strings; output texts come back through zeroed OutBuf buffers and replace
 * the caller's strings once the library has returned, whatever its result, which is handed on
 * unchanged. The object holds no state between calls: what continues is carried by the handles and
 * session numbers that callers keep and pass back in.
 */
#include "SipMsgIo.h"

#include "HbrMsrpApi.h"
#include "HbrSipApi.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// An out-buffer of the size a library writes into (it copies up to that size, the terminator
// included); Text() never reads past it.
class OutBuf {
public:
    // cap must be at least 1, as cap - 1 would wrap at 0. The start text is cut to leave room for
    // its terminator: with cap 512, a 600-byte init gives 511 bytes, and bytes 511 and 512 stay
    // zero.
    explicit OutBuf(size_t cap, const std::string& init = std::string()) : b_(cap + 1, 0) {
        std::memcpy(b_.data(), init.data(), std::min(init.size(), cap - 1));
    }
    char* Data() { return b_.data(); }
    int Cap() const { return static_cast<int>(b_.size() - 1); }
    // A buffer filled without a terminator yields cap bytes; an untouched one yields its start
    // text.
    std::string Text() const { return std::string(b_.data(), strnlen(b_.data(), b_.size() - 1)); }

private:
    std::vector<char> b_;
};

// MSRP outputs: the sizes the file-transfer commands take. The library refuses a text that does
// not fit (nothing is started), so an SDP is never cut.
constexpr size_t kMsrpPath = 2048, kMsrpName = 1024, kMsrpId = 512, kMsrpSdp = 1024;

}  // namespace

int SipMsgIo::ImSend(int ch, const std::string& from, const std::string& to, const std::string& type,
                     const std::string& body) {
    return sip_im_send(ch, from.c_str(), to.c_str(), type.c_str(), body.c_str());
}

// length is passed on as given, not taken from body.size(), so the caller keeps the two in step.
int SipMsgIo::ImSendByAccount(int ch, int account, const std::string& from, const std::string& to,
                              const std::string& type, const std::string& body, int length) {
    return sip_im_send_by_account(ch, account, from.c_str(), to.c_str(), type.c_str(), body.c_str(), length);
}

int SipMsgIo::ImTest() { return sip_im_test(); }

int SipMsgIo::ImRead(std::string& from, std::string& to, std::string& type, std::string& body) {
    // sip_im_read is told no sizes, so these buffers must not be made smaller than the SIP_MSG
    // constants.
    OutBuf f(SIP_MSG_FIELD_SIZE), t(SIP_MSG_FIELD_SIZE), c(SIP_MSG_FIELD_SIZE), b(SIP_MSG_TEXT_SIZE);
    int r = sip_im_read(f.Data(), t.Data(), c.Data(), b.Data());
    from = f.Text(), to = t.Text(), type = c.Text(), body = b.Text();
    return r;
}

int SipMsgIo::ImRecv(std::string& methodOrCode, int& handle) {
    OutBuf m(SIP_METHOD_SIZE);
    // Cleared first, so that a call that sets no handle reports 0 instead of the caller's old
    // value.
    handle = 0;
    int r = sip_im_recv(m.Data(), &handle);
    methodOrCode = m.Text();
    return r;
}

int SipMsgIo::ImGetField(int handle, const std::string& name, const std::string& param, std::string& out) {
    OutBuf v(SIP_MSG_TEXT_SIZE);
    int r = sip_im_get_field(handle, name.c_str(), param.c_str(), v.Data());
    out = v.Text();
    return r;
}

int SipMsgIo::ImMakeAns(int handle, int code, const std::string& reason, const std::string& extra,
                        const std::string& type, const std::string& body) {
    return sip_im_make_ans_ex(handle, code, reason.c_str(), extra.c_str(), type.c_str(), body.c_str());
}

int SipMsgIo::ImFree(int handle) { return sip_im_free(handle); }

int SipMsgIo::ImMakeReq(const ImRequest& q, std::string& callId) {
    OutBuf id(std::max<size_t>(512, SIP_CALL_ID_SIZE), callId);   // a given Call-ID is read whole
    int r = sip_im_make_req(q.method.c_str(), q.via.c_str(), q.from.c_str(), q.to.c_str(), q.extraLines.c_str(),
                            q.routeLines.c_str(), q.contentType.c_str(), q.body.c_str(), id.Data(), nullptr,
                            nullptr);
    // The buffer began with callId, so if the stack writes nothing the given id comes back.
    callId = id.Text();
    return r;
}

int SipMsgIo::ProxyRecv(std::string& methodOrCode, std::string& startLine, int& handle, std::string& source) {
    OutBuf m(SIP_METHOD_SIZE), l(SIP_START_LINE_SIZE), s(SIP_ADDR_TEXT_SIZE);
    handle = 0;
    int r = sip_proxy_recv(m.Data(), l.Data(), &handle, s.Data());
    methodOrCode = m.Text(), startLine = l.Text(), source = s.Text();
    return r;
}

// A null param reaches the library as a null pointer and an empty one as an empty string, so
// callers must not swap them.
int SipMsgIo::ProxyGetField(int handle, const std::string& name, const std::string* param, std::string& out) {
    OutBuf v(SIP_MSG_TEXT_SIZE);
    int r = sip_proxy_get_field(handle, name.c_str(), param ? param->c_str() : nullptr, v.Data());
    out = v.Text();
    return r;
}

int SipMsgIo::ProxyAddField(int handle, const std::string& name, const std::string& value, int atEnd) {
    return sip_proxy_add_field(handle, name.c_str(), value.c_str(), atEnd);
}

int SipMsgIo::ProxyRemoveField(int handle, const std::string& name) {
    return sip_proxy_remove_field(handle, name.c_str());
}

int SipMsgIo::ProxySend(int handle, const std::string& addr) { return sip_proxy_send(handle, addr.c_str()); }

int SipMsgIo::ProxySendEx(int handle, const std::string& addr, int release) {
    return sip_proxy_send_ex(handle, addr.c_str(), release);
}

int SipMsgIo::ProxyDirAns(int handle, int code, const std::string& reason) {
    return sip_proxy_dir_ans(handle, code, reason.c_str());
}

// data goes with its byte count, so zero bytes inside it are kept; a text passed by c_str() ends
// at its first zero.
int SipMsgIo::SendKeepAlives(const std::string& addr, const std::string& data) {
    return sp_send_keep_alives(addr.c_str(), data.data(), static_cast<int>(data.size()));
}

int SipMsgIo::FileSend(const std::string& path, std::string& name, std::string& transferId, int& size,
                       std::string& sdpOffer) {
    // Preloaded with the wanted name, at most 1023 bytes, since the same buffer carries the name
    // in and out.
    OutBuf n(kMsrpName, name), t(kMsrpId), s(kMsrpSdp);
    size = 0;
    int session = HbrMsrpFileSend(path.c_str(), n.Data(), n.Cap(), t.Data(), t.Cap(), &size, s.Data(), s.Cap());
    name = n.Text(), transferId = t.Text(), sdpOffer = s.Text();
    return session;
}

void SipMsgIo::FileRecv(int passive, const std::string& offer, int nameById, ImFileRecvOut& out) {
    OutBuf p(kMsrpPath), n(kMsrpName), t(kMsrpId), a(kMsrpSdp);
    out.fileSize = 0;
    out.session = HbrMsrpFileRecv(passive, offer.c_str(), nameById, p.Data(), p.Cap(), n.Data(), n.Cap(), t.Data(),
                                  t.Cap(), &out.fileSize, a.Data(), a.Cap());
    out.savePath = p.Text(), out.fileName = n.Text(), out.transferId = t.Text(), out.sdpAnswer = a.Text();
}

int SipMsgIo::FileRecvStart(int session) { return HbrMsrpFileRecvStart(session, ""); }

int SipMsgIo::FileCheck(int session, int& done, int& size) {
    // Both counts start at 0, so a check that fails without writing them shows no progress rather
    // than stale figures.
    done = size = 0;
    return HbrMsrpFileCheck(session, &done, &size);
}

int SipMsgIo::FileEnd(int session) { return HbrMsrpFileEnd(session); }

int SipMsgIo::ProcAnswer(const std::string& sdpAnswer) { return HbrMsrpProcAnswer(sdpAnswer.c_str()); }

// Built once on first use, even when threads call it together; callers share this object and must
// not delete it.
SipMsgIo& RealSipMsgIo() {
    static SipMsgIo io;
    return io;
}
