// Fax commands of a line: the local id, the fax resources, sending and receiving a fax file
// (names used as given). Lines of this system have no fax device: their call objects keep no
// id, report no resources and refuse to send or receive.
#pragma once
#include "CallOper.h"

HB_CALL_OPER(TagSetFaxLocalId, 1);
HB_CALL_OPER(TagGetFaxResource, 2);
HB_CALL_OPER(TagSendFax, 1);
HB_CALL_OPER(TagRecvFax, 1);
