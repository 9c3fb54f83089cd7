// Call-control commands of a line: waiting for, answering, placing and checking calls, hanging
// up, the call's identities, the talk-time limit and raw signalling data.
#pragma once
#include "CallOper.h"

HB_CALL_OPER(TagOutCall, 1);
HB_CALL_OPER(TagSetDialFailedTo, 1);
HB_CALL_OPER(TagDial, 1);
HB_CALL_OPER(TagCheckDial, 0);
HB_CALL_OPER(TagWaitRing, 1);
HB_CALL_OPER(TagIsRings, 1);
HB_CALL_OPER(TagIsRinging, 2);
HB_CALL_OPER(TagAnswer, 1);
HB_CALL_OPER(TagHangup, 0);
HB_CALL_OPER(TagSetCallerId, 1);
HB_CALL_OPER(TagSetFirstCalleeId, 2);
HB_CALL_OPER(TagSetSubAddr, 2);
HB_CALL_OPER(TagSetCharge, 1);
HB_CALL_OPER(TagGetCallerId, 1);
HB_CALL_OPER(TagGetCalleeId, 1);
HB_CALL_OPER(TagGetFirstCalleeId, 1);
HB_CALL_OPER(TagTransferTo, 1);
HB_CALL_OPER(TagMakeRing, 1);
HB_CALL_OPER(TagGetHookState, 0);
HB_CALL_OPER(TagSetMaxTalkTime, 1);
HB_CALL_OPER(TagSetHangupCause, 1);
HB_CALL_OPER(TagSetCallType, 1);
HB_CALL_OPER(TagGetSigRawData, 1);
HB_CALL_OPER(TagSetSigRawData, 2);
HB_CALL_OPER(TagSetSigPara, 2);

// The limit now in force: 60 s or more counts from now, 1 to 59 s becomes 60, 0 or less none.
int SetMaxTalkTime(TagLineCall& call, int seconds);
// The bytes "SetSigRawData(" stores: a text of at least 7 characters starting with two hex
// digits is read as hex bytes (blanks skipped, a last single digit a byte of its own, reading
// stops at any other character); else the first length bytes of the text (all of it for a
// length of 0 or less). -1 for a value that is no string or shorter than length.
int ParseSigRawData(const TagVar* data, int length, std::string& bytes);
