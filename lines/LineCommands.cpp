#include "LineCommands.h"

#include "AcdCmds.h"
#include "CommandGlobals.h"
#include "CallCmds.h"
#include "ConfCmds.h"
#include "FaxCmds.h"
#include "InterLineCmds.h"
#include "KeyCmds.h"
#include "LineSetCmds.h"
#include "Keyword.h"
#include "LinkCmds.h"
#include "MsgCmds.h"
#include "PlayCmds.h"
#include "SharedVarCmds.h"
#include "SipCmds.h"
#include "SpeechCmds.h"
#include "SysInfoCmds.h"
#include "TextServices.h"
#include "TxtFaxCmd.h"
#include "VocCmds.h"

namespace {
using kw::MakeIn;

// clang-format off
constexpr CommandBinding kLineCommands[] = {
    // play and record
    {"Play(", MakeIn<TagPlay>},
    {"StartLoopPlay(", MakeIn<TagStartLoopPlay>},
    {"Stop(", MakeIn<TagStopPlay>},
    {"ReLoopPlay(", MakeIn<TagReLoopPlay>},
    {"Record(", MakeIn<TagRecord>},
    {"StartRecord(", MakeIn<TagStartRecord>},
    {"PcPlay(", MakeIn<TagPcPlay>},
    {"IsPcPlayEnd(", MakeIn<TagIsPcPlayEnd>},
    {"SetSndDir(", MakeIn<TagSetSndDir>},
    {"SelectLan(", MakeIn<TagSelectLan>},
    {"GetCurSndDir(", MakeIn<TagGetCurSndDir>},
    {"SetBreak(", MakeIn<TagSetBreak>},
    {"SetSndExt(", MakeIn<TagSetSndExt>},
    {"SetPlayToFile(", MakeIn<TagSetPlayToFile>},
    {"SetTimeoutVoc(", MakeIn<TagSetTimeoutVoc>},
    {"LoadVocFile(", MakeIn<TagLoadVocFile>},
    {"UnloadVocFile(", MakeIn<TagUnloadVocFile>},
    {"SetRecPos(", MakeIn<TagSetRecPos>},
    // voice files and number reading
    {"TrimVocFile(", MakeIn<TagTrimVocFile>},
    {"MixVocFile(", MakeIn<TagMixVocFile>},
    {"PlayNumber(", MakeIn<TagPlayNumber>},
    {"PcPlayNumber(", MakeIn<TagPcPlayNumber>},
    // keys
    {"GetKeys(", MakeGetKeys},
    {"PcGetKeys(", MakeIn<TagPcGetKeys>},
    {"ClearKeys(", MakeIn<TagClearKeys>},
    {"SetKeyTime(", MakeIn<TagSetKeyTime>},
    {"SetKeys(", MakeIn<TagSetKeys>},
    {"KeysLen(", MakeIn<TagKeysLen>},
    {"PcSetKeys(", MakeIn<TagPcSetKeys>},
    {"SetStarToPoint(", MakeIn<TagSetStarToPoint>},
    {"SetEndKey(", MakeIn<TagSetEndKey>},
    // call control
    {"OutCall(", MakeIn<TagOutCall>},
    {"SetDialFailedTo(", MakeIn<TagSetDialFailedTo>},
    {"Dial(", MakeIn<TagDial>},
    {"CheckDial(", MakeIn<TagCheckDial>},
    {"WaitRing(", MakeIn<TagWaitRing>},
    {"IsRings(", MakeIn<TagIsRings>},
    {"IsRinging(", MakeIn<TagIsRinging>},
    {"Answer(", MakeIn<TagAnswer>},
    {"Hangup(", MakeIn<TagHangup>},
    {"SetCallerId(", MakeIn<TagSetCallerId>},
    {"SetFirstCalleeId(", MakeIn<TagSetFirstCalleeId>},
    {"SetSubAddr(", MakeIn<TagSetSubAddr>},
    {"SetCharge(", MakeIn<TagSetCharge>},
    {"GetCallerId(", MakeIn<TagGetCallerId>},
    {"GetCalleeId(", MakeIn<TagGetCalleeId>},
    {"GetFirstCalleeId(", MakeIn<TagGetFirstCalleeId>},
    {"TransferTo(", MakeIn<TagTransferTo>},
    {"MakeRing(", MakeIn<TagMakeRing>},
    {"GetHookState(", MakeIn<TagGetHookState>},
    {"SetMaxTalkTime(", MakeIn<TagSetMaxTalkTime>},
    {"SetHangupCause(", MakeIn<TagSetHangupCause>},
    {"SetCallType(", MakeIn<TagSetCallType>},
    {"GetSigRawData(", MakeIn<TagGetSigRawData>},
    {"SetSigRawData(", MakeIn<TagSetSigRawData>},
    {"SetSigPara(", MakeIn<TagSetSigPara>},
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
    // inter-line calls
    {"InterLineCall(", MakeIn<TagInterLineCall>},
    {"InterLineServer(", MakeIn<TagInterLineServer>},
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
    // line settings, tones and signalling
    {"SetVolume(", MakeIn<TagSetVolume>},
    {"SetBusyPara(", MakeIn<TagSetBusyPara>},
    {"SetRingbackPara(", MakeIn<TagSetRingbackPara>},
    {"SetSignalFreqPara(", MakeIn<TagSetSignalFreqPara>},
    {"SetTones(", MakeIn<TagSetTones>},
    {"ClearTones(", MakeIn<TagClearTones>},
    {"SetDialOn(", MakeIn<TagSetDialOn>},
    {"EnableLineSpeaker(", MakeIn<TagEnableLineSpeaker>},
    {"OpenLine(", MakeIn<TagOpenLine>},
    {"CloseLine(", MakeIn<TagCloseLine>},
    {"SetNobkringAns(", MakeIn<TagSetNobkringAns>},
    {"SendFskMsg(", MakeIn<TagSendFskMsg>},
    {"RecvFskMsg(", MakeIn<TagRecvFskMsg>},
    // speech
    {"SetTtsPara(", MakeIn<TagSetTtsPara>},
    {"TxtSpeak(", MakeIn<TagTxtSpeak>},
    {"PcTxtSpeak(", MakeIn<TagPcTxtSpeak>},
    {"TxtSpeakToFile(", MakeIn<TxtSpeakToFile>},
    // links between lines
    {"LinkTo(", MakeIn<TagLinkTo>},
    {"ListenTo(", MakeIn<TagListenTo>},
    {"UnlinkTo(", MakeIn<TagUnlinkTo>},
    {"UnlinkAll(", MakeIn<TagUnlinkAll>},
    {"GetLinkList(", MakeIn<TagGetLinkList>},
    // named conference rooms
    {"JoinConf(", MakeIn<TagJoinConf>},
    {"ExitConf(", MakeIn<TagExitConf>},
    {"GetConfNum(", MakeIn<TagGetConfNum>},
    {"IsInConf(", MakeIn<TagIsInConf>},
    {"RecConf(", MakeIn<TagRecConf>},
    {"RecConfCh(", MakeIn<TagRecConfCh>},
    {"PlayConf(", MakeIn<TagPlayConf>},
    // fax (no fax device on these lines)
    {"SetFaxLocalId(", MakeIn<TagSetFaxLocalId>},
    {"GetFaxResource(", MakeIn<TagGetFaxResource>},
    {"SendFax(", MakeIn<TagSendFax>},
    {"RecvFax(", MakeIn<TagRecvFax>},
    // text to fax
    {"Txt2FaxFile(", kw::Make<TagTxt2FaxFile>},
};
// clang-format on
constexpr CommandTable kLineTable = MakeCommandTable("lines", kLineCommands);
}  // namespace

const CommandTable& LineCommands() { return kLineTable; }

void BindLineCommands() { InstallCommandTables({kLineTable}); }
