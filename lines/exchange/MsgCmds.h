// Message commands: send to a line's or a program-wide queue, receive, read, count, rewrite and
// remove messages, set a queue's order, and read and write the line's message record.
#pragma once
#include "ExchangeOper.h"

HB_EXCHANGE_OPER(TagSendMsg, 4);
HB_EXCHANGE_OPER(TagRecvMsg, 7);
HB_EXCHANGE_OPER(TagRecvMsgForType, 7);
HB_EXCHANGE_OPER(TagRecvMsgForField, 9);
HB_EXCHANGE_OPER(TagRecvMsgFor2Field, 12);
HB_EXCHANGE_OPER(TagClearMsg, 2);
HB_EXCHANGE_OPER(TagClearMsgFrom, 3);
HB_EXCHANGE_OPER(TagClearMsgForType, 3);
HB_EXCHANGE_OPER(TagClearMsgForField, 4);
HB_EXCHANGE_OPER(TagGetMsgNum, 3);
HB_EXCHANGE_OPER(TagGetMsgNumForType, 4);
HB_EXCHANGE_OPER(TagGetMsgNumForField, 5);
HB_EXCHANGE_OPER(TagCountMsg, 4);
HB_EXCHANGE_OPER(TagReadMsg, 6);
HB_EXCHANGE_OPER(TagReadMsgFor, 6);
HB_EXCHANGE_OPER(TagWriteMsg, 6);
HB_EXCHANGE_OPER(TagSetMsgOrderBy, 4);
HB_EXCHANGE_OPER(TagSetMsgField, 2);
HB_EXCHANGE_OPER(TagGetMsgField, 2);
HB_EXCHANGE_OPER(TagGetMsgFieldVal, 1);

// The queue a line and queue number address: a line's queue (kept alive by hold) or a
// program-wide one; err -1 bad queue, -2 no such line, -3 line without a flow.
struct MsgQueueRef {
    TagMsgList* list = nullptr;
    std::shared_ptr<LineExchange> hold;
    int err = 0;
};
MsgQueueRef ResolveMsgQueue(int line, int queue);
