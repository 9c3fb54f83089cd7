// What a SIP line asks of the SIP stack's message services (instant messages, proxy mode) and of
// the MSRP library, one call per library function. The base class calls the libraries with
// out-buffers of the sizes they assume and hands the texts back whole; unit tests derive a
// scripted one. The line cuts the texts to what its commands take.
#pragma once
#include "LineSipTypes.h"

#include <string>

class SipMsgIo {
public:
    virtual ~SipMsgIo() = default;

    // ---- instant messages ----
    virtual int ImSend(int ch, const std::string& from, const std::string& to, const std::string& type,
                       const std::string& body);
    virtual int ImSendByAccount(int ch, int account, const std::string& from, const std::string& to,
                                const std::string& type, const std::string& body, int length);
    virtual int ImTest();
    virtual int ImRead(std::string& from, std::string& to, std::string& type, std::string& body);
    virtual int ImRecv(std::string& methodOrCode, int& handle);
    virtual int ImGetField(int handle, const std::string& name, const std::string& param, std::string& out);
    virtual int ImMakeAns(int handle, int code, const std::string& reason, const std::string& extra,
                          const std::string& type, const std::string& body);
    virtual int ImFree(int handle);
    // callId in and out: the Call-ID to use (empty: the stack makes one and writes it back).
    virtual int ImMakeReq(const ImRequest& req, std::string& callId);

    // ---- proxy mode ----
    virtual int ProxyRecv(std::string& methodOrCode, std::string& startLine, int& handle, std::string& source);
    // param null: the whole header lines of the name.
    virtual int ProxyGetField(int handle, const std::string& name, const std::string* param, std::string& out);
    virtual int ProxyAddField(int handle, const std::string& name, const std::string& value, int atEnd);
    virtual int ProxyRemoveField(int handle, const std::string& name);
    virtual int ProxySend(int handle, const std::string& addr);
    virtual int ProxySendEx(int handle, const std::string& addr, int release);
    virtual int ProxyDirAns(int handle, int code, const std::string& reason);
    virtual int SendKeepAlives(const std::string& addr, const std::string& data);

    // ---- MSRP file transfer ----
    // name in (empty: the file's own) and out. The session, or 0.
    virtual int FileSend(const std::string& path, std::string& name, std::string& transferId, int& size,
                         std::string& sdpOffer);
    // Prepares the reception (out.session 0: refused); does not start it.
    virtual void FileRecv(int passive, const std::string& offer, int nameById, ImFileRecvOut& out);
    virtual int FileRecvStart(int session);
    virtual int FileCheck(int session, int& done, int& size);
    virtual int FileEnd(int session);
    virtual int ProcAnswer(const std::string& sdpAnswer);
};

// The library-backed instance every SIP line uses unless told otherwise.
SipMsgIo& RealSipMsgIo();
