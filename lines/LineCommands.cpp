/*
 * Binds the command words of a line's flow script to the functions that make their command
 * objects, as one constant table. An entry pairs the word as written in the script, opening
 * parenthesis included, with a function, which is an instance of Make for the command's class
 * except that "GetKeys(" uses MakeGetKeys and "InterLineServer(" uses MakeIn. MakeCommandTable
 * wraps the array under the name "lines", and the two functions at the end either hand that table
 * out or install it. The table is constexpr and has no state, so it is ready before run-time
 * initialisation, but defining it here registers nothing by itself.
 */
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
using kw::Make;
using kw::MakeIn;

// clang-format off
constexpr CommandBinding kLineCommands[] = {
    // play and record
    {"Play(", Make<TagPlay>},
    {"StartLoopPlay(", Make<TagStartLoopPlay>},
    {"Stop(", Make<TagStopPlay>},
    {"ReLoopPlay(", Make<TagReLoopPlay>},
    {"Record(", Make<TagRecord>},
    {"StartRecord(", Make<TagStartRecord>},
    {"PcPlay(", Make<TagPcPlay>},
    {"IsPcPlayEnd(", Make<TagIsPcPlayEnd>},
    {"SetSndDir(", Make<TagSetSndDir>},
    {"SelectLan(", Make<TagSelectLan>},
    {"GetCurSndDir(", Make<TagGetCurSndDir>},
    {"SetBreak(", Make<TagSetBreak>},
    {"SetSndExt(", Make<TagSetSndExt>},
    {"SetPlayToFile(", Make<TagSetPlayToFile>},
    {"SetTimeoutVoc(", Make<TagSetTimeoutVoc>},
    {"LoadVocFile(", Make<TagLoadVocFile>},
    {"UnloadVocFile(", Make<TagUnloadVocFile>},
    {"SetRecPos(", Make<TagSetRecPos>},
    // voice files and number reading
    {"TrimVocFile(", Make<TagTrimVocFile>},
    {"MixVocFile(", Make<TagMixVocFile>},
    {"PlayNumber(", Make<TagPlayNumber>},
    {"PcPlayNumber(", Make<TagPcPlayNumber>},
    // keys
    {"GetKeys(", MakeGetKeys},
    {"PcGetKeys(", Make<TagPcGetKeys>},
    {"ClearKeys(", Make<TagClearKeys>},
    {"SetKeyTime(", Make<TagSetKeyTime>},
    {"SetKeys(", Make<TagSetKeys>},
    {"KeysLen(", Make<TagKeysLen>},
    {"PcSetKeys(", Make<TagPcSetKeys>},
    {"SetStarToPoint(", Make<TagSetStarToPoint>},
    {"SetEndKey(", Make<TagSetEndKey>},
    // call control
    {"OutCall(", Make<TagOutCall>},
    {"SetDialFailedTo(", Make<TagSetDialFailedTo>},
    {"Dial(", Make<TagDial>},
    {"CheckDial(", Make<TagCheckDial>},
    {"WaitRing(", Make<TagWaitRing>},
    {"IsRings(", Make<TagIsRings>},
    {"IsRinging(", Make<TagIsRinging>},
    {"Answer(", Make<TagAnswer>},
    {"Hangup(", Make<TagHangup>},
    {"SetCallerId(", Make<TagSetCallerId>},
    {"SetFirstCalleeId(", Make<TagSetFirstCalleeId>},
    {"SetSubAddr(", Make<TagSetSubAddr>},
    {"SetCharge(", Make<TagSetCharge>},
    {"GetCallerId(", Make<TagGetCallerId>},
    {"GetCalleeId(", Make<TagGetCalleeId>},
    {"GetFirstCalleeId(", Make<TagGetFirstCalleeId>},
    {"TransferTo(", Make<TagTransferTo>},
    {"MakeRing(", Make<TagMakeRing>},
    {"GetHookState(", Make<TagGetHookState>},
    {"SetMaxTalkTime(", Make<TagSetMaxTalkTime>},
    {"SetHangupCause(", Make<TagSetHangupCause>},
    {"SetCallType(", Make<TagSetCallType>},
    {"GetSigRawData(", Make<TagGetSigRawData>},
    {"SetSigRawData(", Make<TagSetSigRawData>},
    {"SetSigPara(", Make<TagSetSigPara>},
    // messages between lines
    {"SendMsg(", Make<TagSendMsg>},
    {"RecvMsg(", Make<TagRecvMsg>},
    {"RecvMsgForType(", Make<TagRecvMsgForType>},
    {"RecvMsgForField(", Make<TagRecvMsgForField>},
    {"RecvMsgFor2Field(", Make<TagRecvMsgFor2Field>},
    {"ClearMsg(", Make<TagClearMsg>},
    {"ClearMsgFrom(", Make<TagClearMsgFrom>},
    {"ClearMsgForType(", Make<TagClearMsgForType>},
    {"ClearMsgForField(", Make<TagClearMsgForField>},
    {"GetMsgNum(", Make<TagGetMsgNum>},
    {"GetMsgNumForType(", Make<TagGetMsgNumForType>},
    {"GetMsgNumForField(", Make<TagGetMsgNumForField>},
    {"CountMsg(", Make<TagCountMsg>},
    {"ReadMsg(", Make<TagReadMsg>},
    {"ReadMsgFor(", Make<TagReadMsgFor>},
    {"WriteMsg(", Make<TagWriteMsg>},
    {"SetMsgOrderBy(", Make<TagSetMsgOrderBy>},
    {"SetMsgField(", Make<TagSetMsgField>},
    {"GetMsgField(", Make<TagGetMsgField>},
    {"GetMsgFieldVal(", Make<TagGetMsgFieldVal>},
    // call distribution
    {"AcdListSend(", Make<TagAcdListSend>},
    {"AcdListNum(", Make<TagAcdListNum>},
    {"AcdListRead(", Make<TagAcdListRead>},
    {"AcdListRecv(", Make<TagAcdListRecv>},
    {"AcdListClear(", Make<TagAcdListClear>},
    {"AcdListWrite(", Make<TagAcdListWrite>},
    // shared variables
    {"GetShareMem(", Make<TagGetShareMem>},
    {"SetShareMem(", Make<TagSetShareMem>},
    {"ClearShareMem(", Make<TagClearShareMem>},
    {"IncShareMem(", Make<TagIncShareMem>},
    {"DecShareMem(", Make<TagDecShareMem>},
    {"AccShareMem(", Make<TagAccShareMem>},
    {"FindShareMem(", Make<TagFindShareMem>},
    // inter-line calls
    {"InterLineCall(", Make<TagInterLineCall>},
    {"InterLineServer(", MakeIn<TagInterLineServer>},
    // system information
    {"GetSysInfo(", Make<TagGetSysInfo>},
    {"GetSysInfoVal(", Make<TagGetSysInfoVal>},
    // SIP commands: registrar, peer message, RTP, route, callbacks, messages, files, proxy
    {"SipGetDestAddr(", Make<TagSipGetDestAddr>},
    {"SipGetAccAddr(", Make<TagSipGetAccAddr>},
    {"SipGetPeerMsg(", Make<TagSipGetPeerMsg>},
    {"SipSetDialRoute(", Make<TagSipSetDialRoute>},
    {"SipSetRtpAddr(", Make<TagSipSetRtpAddr>},
    {"SipGetRtpCount(", Make<TagSipGetRtpCount>},
    {"SetOnSipGetAccPwd(", Make<TagSipOnGetAccPwd>},
    {"SetOnSipGetAccPwdIp(", Make<TagSipOnGetAccPwdIp>},
    {"SetOnSipRegisterNotify(", Make<TagSipOnRegisterNotify>},
    {"ImSend(", Make<TagImSend>},
    {"ImTest(", Make<TagImTest>},
    {"ImRead(", Make<TagImRead>},
    {"ImRecv(", Make<TagImRecv>},
    {"ImMsgGetField(", Make<TagImMsgGetField>},
    {"ImMakeAns(", Make<TagImMakeAns>},
    {"ImMsgFree(", Make<TagImMsgFree>},
    {"ImMakeReq(", Make<TagImMakeReq>},
    {"ImFileSend(", Make<TagImFileSend>},
    {"ImFileRecv(", Make<TagImFileRecv>},
    {"ImFileCheck(", Make<TagImFileCheck>},
    {"ImFileEnd(", Make<TagImFileEnd>},
    {"ImFileProcAnswer(", Make<TagImFileProcAnswer>},
    {"SipProxyRecv(", Make<TagSipProxyRecv>},
    {"SipProxyGetField(", Make<TagSipProxyGetField>},
    {"SipProxyAddField(", Make<TagSipProxyAddField>},
    {"SipProxyRemoveField(", Make<TagSipProxyRemoveField>},
    {"SipProxySend(", Make<TagSipProxySend>},
    {"SipProxySendEx(", Make<TagSipProxySendEx>},
    {"SipProxyDirAns(", Make<TagSipProxyDirAns>},
    {"SipProxySendKeepAlives(", Make<TagSipProxySendKeepAlives>},
    {"SipUnregisterSpecUser(", Make<TagSipUnregisterSpecUser>},
    {"SipGetAccStat(", Make<TagSipGetAccStat>},
    // line settings, tones and signalling
    {"SetVolume(", Make<TagSetVolume>},
    {"SetBusyPara(", Make<TagSetBusyPara>},
    {"SetRingbackPara(", Make<TagSetRingbackPara>},
    {"SetSignalFreqPara(", Make<TagSetSignalFreqPara>},
    {"SetTones(", Make<TagSetTones>},
    {"ClearTones(", Make<TagClearTones>},
    {"SetDialOn(", Make<TagSetDialOn>},
    {"EnableLineSpeaker(", Make<TagEnableLineSpeaker>},
    {"OpenLine(", Make<TagOpenLine>},
    {"CloseLine(", Make<TagCloseLine>},
    {"SetNobkringAns(", Make<TagSetNobkringAns>},
    {"SendFskMsg(", Make<TagSendFskMsg>},
    {"RecvFskMsg(", Make<TagRecvFskMsg>},
    // speech
    {"SetTtsPara(", Make<TagSetTtsPara>},
    {"TxtSpeak(", Make<TagTxtSpeak>},
    {"PcTxtSpeak(", Make<TagPcTxtSpeak>},
    {"TxtSpeakToFile(", Make<TxtSpeakToFile>},
    // links between lines
    {"LinkTo(", Make<TagLinkTo>},
    {"ListenTo(", Make<TagListenTo>},
    {"UnlinkTo(", Make<TagUnlinkTo>},
    {"UnlinkAll(", Make<TagUnlinkAll>},
    {"GetLinkList(", Make<TagGetLinkList>},
    // named conference rooms
    {"JoinConf(", Make<TagJoinConf>},
    {"ExitConf(", Make<TagExitConf>},
    {"GetConfNum(", Make<TagGetConfNum>},
    {"IsInConf(", Make<TagIsInConf>},
    {"RecConf(", Make<TagRecConf>},
    {"RecConfCh(", Make<TagRecConfCh>},
    {"PlayConf(", Make<TagPlayConf>},
    // fax (no fax device on these lines)
    {"SetFaxLocalId(", Make<TagSetFaxLocalId>},
    {"GetFaxResource(", Make<TagGetFaxResource>},
    {"SendFax(", Make<TagSendFax>},
    {"RecvFax(", Make<TagRecvFax>},
    // text to fax
    {"Txt2FaxFile(", kw::Make<TagTxt2FaxFile>},
};
// clang-format on
constexpr CommandTable kLineTable = MakeCommandTable("lines", kLineCommands);
}  // namespace

// Gives other files their access to the table, which has internal linkage and cannot be named
// outside this file. The reference points to an object of static lifetime, so a caller may keep it
// and must not free it. Calling this has no side effect: the commands are not installed by it.
// Class names do not always follow the script words, so look a command up by its entry: "Stop("
// leads to TagStopPlay, "SetOnSipGetAccPwd(" to TagSipOnGetAccPwd, and "TxtSpeakToFile(" to a
// class without the Tag prefix.
const CommandTable& LineCommands() { return kLineTable; }

// Passes a list that holds the lines' table alone, so a caller whose scripts also use commands of
// other subsystems has to install those tables as well. It hands over the same kLineTable that
// LineCommands() returns, so a command added to the array above reaches both ways of use without a
// change here. The call must come before a script that uses these words is compiled against the
// registry.
void BindLineCommands() { InstallCommandTables({kLineTable}); }
