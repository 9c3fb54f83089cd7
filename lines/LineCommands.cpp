#include "LineCommands.h"

#include "AcdCmds.h"
#include "Keyword.h"
#include "MsgCmds.h"
#include "SharedVarCmds.h"
#include "SipCmds.h"
#include "SysInfoCmds.h"

using kw::MakeIn;

void BindLineCommands() {
    BindKeywordMakers({
        // messages between lines
        {"SendMsg(", MakeIn<TagSendMsg>},
        {"RecvMsg(", MakeIn<TagRecvMsg>},
        {"RecvMsgForType(", MakeIn<TagRecvMsgForType>},
        {"RecvMsgForField(", MakeIn<TagRecvMsgForField>},
        {"RecvMsgFor2Field(", MakeIn<TagRecvMsgFor2Field>},
        {"ClearMsg(", MakeIn<TagClearMsg>},
        {"ClearMsgFrom(", MakeIn<TagClearMsgFrom>},
        {"ClearMsgForType(", MakeIn<TagClearMsgForType>},
        {"ClearMsgForField(", MakeIn<TagClearMsgForField>},
        {"GetMsgNum(", MakeIn<TagGetMsgNum>},
        {"GetMsgNumForType(", MakeIn<TagGetMsgNumForType>},
        {"GetMsgNumForField(", MakeIn<TagGetMsgNumForField>},
        {"CountMsg(", MakeIn<TagCountMsg>},
        {"ReadMsg(", MakeIn<TagReadMsg>},
        {"ReadMsgFor(", MakeIn<TagReadMsgFor>},
        {"WriteMsg(", MakeIn<TagWriteMsg>},
        {"SetMsgOrderBy(", MakeIn<TagSetMsgOrderBy>},
        {"SetMsgField(", MakeIn<TagSetMsgField>},
        {"GetMsgField(", MakeIn<TagGetMsgField>},
        {"GetMsgFieldVal(", MakeIn<TagGetMsgFieldVal>},
        // call distribution
        {"AcdListSend(", MakeIn<TagAcdListSend>},
        {"AcdListNum(", MakeIn<TagAcdListNum>},
        {"AcdListRead(", MakeIn<TagAcdListRead>},
        {"AcdListRecv(", MakeIn<TagAcdListRecv>},
        {"AcdListClear(", MakeIn<TagAcdListClear>},
        {"AcdListWrite(", MakeIn<TagAcdListWrite>},
        // shared variables
        {"GetShareMem(", MakeIn<TagGetShareMem>},
        {"SetShareMem(", MakeIn<TagSetShareMem>},
        {"ClearShareMem(", MakeIn<TagClearShareMem>},
        {"IncShareMem(", MakeIn<TagIncShareMem>},
        {"DecShareMem(", MakeIn<TagDecShareMem>},
        {"AccShareMem(", MakeIn<TagAccShareMem>},
        {"FindShareMem(", MakeIn<TagFindShareMem>},
        // system information
        {"GetSysInfo(", MakeIn<TagGetSysInfo>},
        {"GetSysInfoVal(", MakeIn<TagGetSysInfoVal>},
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
