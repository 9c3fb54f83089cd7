#include "LineCommands.h"

#include "Keyword.h"
#include "SipCmds.h"

using kw::MakeIn;

void BindLineCommands() {
    BindKeywordMakers({
        // SIP commands: registrar, peer message, RTP, route, callbacks, messages, files, proxy
        {"SipGetDestAddr(", MakeIn<TagSipGetDestAddr>},
        {"SipGetAccAddr(", MakeIn<TagSipGetAccAddr>},
        {"SipGetPeerMsg(", MakeIn<TagSipGetPeerMsg>},
        {"SipSetDialRoute(", MakeIn<TagSipSetDialRoute>},
        {"SipSetRtpAddr(", MakeIn<TagSipSetRtpAddr>},
        {"SipGetRtpCount(", MakeIn<TagSipGetRtpCount>},
        {"SetOnSipGetAccPwd(", MakeIn<TagSipOnGetAccPwd>},
        {"SetOnSipGetAccPwdIp(", MakeIn<TagSipOnGetAccPwdIp>},
        {"SetOnSipRegisterNotify(", MakeIn<TagSipOnRegisterNotify>},
        {"ImSend(", MakeIn<TagImSend>},
        {"ImTest(", MakeIn<TagImTest>},
        {"ImRead(", MakeIn<TagImRead>},
        {"ImRecv(", MakeIn<TagImRecv>},
        {"ImMsgGetField(", MakeIn<TagImMsgGetField>},
        {"ImMakeAns(", MakeIn<TagImMakeAns>},
        {"ImMsgFree(", MakeIn<TagImMsgFree>},
        {"ImMakeReq(", MakeIn<TagImMakeReq>},
        {"ImFileSend(", MakeIn<TagImFileSend>},
        {"ImFileRecv(", MakeIn<TagImFileRecv>},
        {"ImFileCheck(", MakeIn<TagImFileCheck>},
        {"ImFileEnd(", MakeIn<TagImFileEnd>},
        {"ImFileProcAnswer(", MakeIn<TagImFileProcAnswer>},
        {"SipProxyRecv(", MakeIn<TagSipProxyRecv>},
        {"SipProxyGetField(", MakeIn<TagSipProxyGetField>},
        {"SipProxyAddField(", MakeIn<TagSipProxyAddField>},
        {"SipProxyRemoveField(", MakeIn<TagSipProxyRemoveField>},
        {"SipProxySend(", MakeIn<TagSipProxySend>},
        {"SipProxySendEx(", MakeIn<TagSipProxySendEx>},
        {"SipProxyDirAns(", MakeIn<TagSipProxyDirAns>},
        {"SipProxySendKeepAlives(", MakeIn<TagSipProxySendKeepAlives>},
        {"SipUnregisterSpecUser(", MakeIn<TagSipUnregisterSpecUser>},
        {"SipGetAccStat(", MakeIn<TagSipGetAccStat>},
    });
}
