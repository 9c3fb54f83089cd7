// Link commands: join other lines into the audio of the flow's line (full members or listeners),
// undo it, and list the members. Each calls one operation of the line's call object and returns
// its result; the mode argument is read and passed on, no line uses it.
#pragma once
#include "CallOper.h"

HB_CALL_OPER(TagLinkTo, 2);
HB_CALL_OPER(TagListenTo, 2);
HB_CALL_OPER(TagUnlinkTo, 2);
HB_CALL_OPER(TagUnlinkAll, 0);
HB_CALL_OPER(TagGetLinkList, 3);
