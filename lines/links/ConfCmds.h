// Conference commands: the flow's line joins, leaves, lists, records and plays named conference
// rooms (ConfRooms.h). A room is named by its argument's text with quotes, so the string "7"
// and the integer 7 name two rooms.
#pragma once
#include "CallOper.h"

HB_CALL_OPER(TagJoinConf, 2);
HB_CALL_OPER(TagExitConf, 0);
HB_CALL_OPER(TagGetConfNum, 2);
HB_CALL_OPER(TagIsInConf, 3);
HB_CALL_OPER(TagRecConf, 2);
HB_CALL_OPER(TagRecConfCh, 3);
HB_CALL_OPER(TagPlayConf, 3);
