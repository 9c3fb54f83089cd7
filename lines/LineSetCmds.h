// Line settings and signalling commands: volumes, tone parameters and the signal-tone table,
// dial-on values, speaker, open and closed state, ring-back-free answering, FSK messages.
#pragma once
#include "CallOper.h"

HB_CALL_OPER(TagSetVolume, 2);
HB_CALL_OPER(TagSetBusyPara, 3);
HB_CALL_OPER(TagSetRingbackPara, 3);
HB_CALL_OPER(TagSetSignalFreqPara, 3);
HB_CALL_OPER(TagSetTones, 10);
HB_CALL_OPER(TagClearTones, 0);
HB_CALL_OPER(TagSetDialOn, 2);
HB_CALL_OPER(TagEnableLineSpeaker, 1);
HB_CALL_OPER(TagOpenLine, 0);
HB_CALL_OPER(TagCloseLine, 0);
HB_CALL_OPER(TagSetNobkringAns, 1);
HB_CALL_OPER(TagSendFskMsg, 3);
HB_CALL_OPER(TagRecvFskMsg, 3);
