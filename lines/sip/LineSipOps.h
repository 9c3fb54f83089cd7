// The SIP line's operations that pass straight through to the libraries: registrar look-ups and
// callbacks, instant messages, MSRP file transfer, proxy mode, the account check. The SIP line
// (TagSipCall) derives from this; its channel in the SIP stack is its line number + 1 (a SIP
// line's global number is its index on the SIP card). Texts the libraries hand out are cut to
// the sizes the commands take. Instant messages, proxy mode and file transfer go through a
// SipMsgIo (the libraries unless a test gives its own).
#pragma once
#include "LineCall.h"

class SipMsgIo;

class TagSipLineOps : public TagLineCall {
public:
    TagSipLineOps(int global, int sipChannel, TagHbCard* card);
    int SipChannel() const { return sipCh_; }
    void SetMsgIo(SipMsgIo* io);
    SipMsgIo& MsgIo() const { return *msg_; }

    int SipGetDestAddr(const std::string& user, std::string& addr) override;
    int SipGetAccAddr(const std::string& user, const std::string& device, std::string& addr, int& seconds) override;
    int SipSetDialRoute(const std::string& source, const std::string& route) override;
    int SipOnGetAccPwd(AccPwdFn fn) override;
    int SipOnGetAccPwdIp(AccPwdIpFn fn) override;
    int SipOnRegisterNotify(RegNotifyFn fn) override;
    int SipUnregisterSpecUser(const std::string& userAndDevice) override;
    int SipGetAccStat(const std::string& name) override;

    int ImTest() override;
    int ImRead(std::string& from, std::string& to, std::string& type, std::string& body) override;
    int ImRecv(std::string& methodOrCode, int& handle) override;
    int ImMsgGetField(int handle, const std::string& name, const std::string& param, std::string& out) override;
    int ImMakeAns(int handle, int code, const std::string& reason, const std::string& extra, const std::string& type,
                  const std::string& body) override;
    int ImMsgFree(int handle) override;
    int ImMakeReq(const ImRequest& req, std::string& callId) override;
    int ImFileSend(const std::string& path, std::string& name, int& session, std::string& transferId, int& size,
                   std::string& sdp) override;
    int ImFileRecv(int passive, const std::string& offer, int nameById, ImFileRecvOut& out) override;
    int ImFileCheck(int session, int& done, int& size) override;
    int ImFileEnd(int session) override;
    int ImFileProcAnswer(const std::string& sdp) override;

    int SipProxyRecv(std::string& methodOrCode, std::string& startLine, int& handle, std::string& source) override;
    int SipProxyGetField(int handle, const std::string& name, const std::string* param, std::string& out) override;
    int SipProxyAddField(int handle, const std::string& name, const std::string& value, int flag) override;
    int SipProxyRemoveField(int handle, const std::string& name) override;
    int SipProxySend(int handle, const std::string& addr) override;
    int SipProxySendEx(int handle, const std::string& addr, int release) override;
    int SipProxyDirAns(int handle, int code, const std::string& reason) override;
    int SipProxySendKeepAlives(const std::string& addr, const std::string& data) override;

protected:
    // The send itself, by the account the caller id names (account > 0) or plainly.
    int SendIm(int account, const std::string& dest, const std::string& type, const std::string& body, int length);

private:
    int sipCh_;
    SipMsgIo* msg_;
};
