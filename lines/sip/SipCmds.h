// The SIP commands of a line: registrar look-ups and callbacks, the peer's raw message, RTP
// counters, the outgoing route and the local RTP address, instant messages, MSRP file transfer,
// proxy mode, removal of a registered user and the account check. Each calls one operation of
// the line's call object and returns its result; lines that are not SIP lines answer with the
// base behaviour.
#pragma once
#include "CallOper.h"

HB_CALL_OPER(TagSipGetDestAddr, 2);
HB_CALL_OPER(TagSipGetAccAddr, 4);
HB_CALL_OPER(TagSipGetPeerMsg, 2);
HB_CALL_OPER(TagSipSetDialRoute, 2);
HB_CALL_OPER(TagSipSetRtpAddr, 3);
HB_CALL_OPER(TagSipGetRtpCount, 2);

// The three registrar-callback commands: the function runs with the flow that ran the command
// as its caller.
class TagSipOnCallback : public TagCallOper<1> {
public:
    using TagCallOper<1>::TagCallOper;

protected:
    int Register(int kind);
};
#define HB_SIP_ON_OPER(Name)                          \
    class Name : public TagSipOnCallback {            \
    public:                                           \
        using TagSipOnCallback::TagSipOnCallback;     \
        int Run() override;                           \
    }
HB_SIP_ON_OPER(TagSipOnGetAccPwd);
HB_SIP_ON_OPER(TagSipOnGetAccPwdIp);
HB_SIP_ON_OPER(TagSipOnRegisterNotify);
HB_CALL_OPER(TagImSend, 3);
HB_CALL_OPER(TagImTest, 0);
HB_CALL_OPER(TagImRead, 4);
HB_CALL_OPER(TagImRecv, 2);
HB_CALL_OPER(TagImMsgGetField, 3);
HB_CALL_OPER(TagImMakeAns, 6);
HB_CALL_OPER(TagImMsgFree, 1);
HB_CALL_OPER(TagImMakeReq, 9);
HB_CALL_OPER(TagImFileSend, 6);
HB_CALL_OPER(TagImFileRecv, 9);
HB_CALL_OPER(TagImFileCheck, 3);
HB_CALL_OPER(TagImFileEnd, 1);
HB_CALL_OPER(TagImFileProcAnswer, 1);
HB_CALL_OPER(TagSipProxyRecv, 4);
HB_CALL_OPER(TagSipProxyGetField, 3);
HB_CALL_OPER(TagSipProxyAddField, 4);
HB_CALL_OPER(TagSipProxyRemoveField, 2);
HB_CALL_OPER(TagSipProxySend, 2);
HB_CALL_OPER(TagSipProxySendEx, 3);
HB_CALL_OPER(TagSipProxyDirAns, 3);
HB_CALL_OPER(TagSipProxySendKeepAlives, 2);
HB_CALL_OPER(TagSipUnregisterSpecUser, 1);
HB_CALL_OPER(TagSipGetAccStat, 1);
