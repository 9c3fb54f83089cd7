// Play and record commands of a line, and the voice settings they share (folders by language,
// extension, stop-on-key, time-out voice, play-to-file, the voice caches).
#pragma once
#include "CallOper.h"

HB_CALL_OPER(TagPlay, 1);
HB_CALL_OPER(TagStartLoopPlay, 1);
HB_CALL_OPER(TagStopPlay, 0);
HB_CALL_OPER(TagReLoopPlay, 0);
HB_CALL_OPER(TagRecord, 2);
HB_CALL_OPER(TagStartRecord, 2);
HB_CALL_OPER(TagPcPlay, 2);
HB_CALL_OPER(TagIsPcPlayEnd, 1);
HB_CALL_OPER(TagSetSndDir, 3);
HB_CALL_OPER(TagSelectLan, 1);
HB_CALL_OPER(TagGetCurSndDir, 2);
HB_CALL_OPER(TagSetBreak, 1);
HB_CALL_OPER(TagSetSndExt, 1);
HB_CALL_OPER(TagSetPlayToFile, 1);
HB_CALL_OPER(TagSetTimeoutVoc, 1);
HB_CALL_OPER(TagLoadVocFile, 2);
HB_CALL_OPER(TagUnloadVocFile, 2);
HB_CALL_OPER(TagSetRecPos, 1);
