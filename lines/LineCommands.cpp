#include "LineCommands.h"

#include "CallCmds.h"
#include "KeyCmds.h"
#include "Keyword.h"
#include "PlayCmds.h"

void BindLineCommands() {
    using kw::MakeIn;
    BindKeywordMakers({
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
    });
}
