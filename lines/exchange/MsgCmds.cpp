/*
 * Lets a flow send, receive, search, count, rewrite and remove queued messages. The queue commands
 * first resolve a line and a queue number to a list and stop with a negative code when that fails;
 * the list then does the work under its own lock. Messages travel through the current record that
 * Rec() gives: a send copies it into the queue, and a receive or a plain read copies a message
 * over it. The field commands work on that record alone and need no queue.
 */
#include "MsgCmds.h"

// The queue number is checked first, so a bad queue gives -1 even when the line is bad too. A
// line's reply queue, number 64, is refused here, so these commands cannot reach it.
MsgQueueRef ResolveMsgQueue(int line, int queue) {
    MsgQueueRef r;
    if (queue < 0 || queue >= kMsgQueues) {
        r.err = -1;
    } else if (line >= LineTableCount()) {
        r.err = -2;
    } else if (line < 0) {
        r.list = GlobalMsgQueue(queue);
    } else if ((r.hold = LineExchangeOf(line, &r.err))) {
        r.list = &r.hold->queues[queue];
    }
    return r;
}

namespace {

// Sets the receiving arguments from the record: sender, type, first field, count; got = 1.
void Deliver(const TagMsgFields& rec, TagVar* sender, TagVar* type, TagVar* first, TagVar* count, TagVar* got) {
    sender->SetInt(rec.sender);
    if (type) type->Assign(rec.type);
    first->Assign(rec.fields[0]);
    count->SetInt(rec.count);
    got->SetInt(1);
}

}  // namespace

// Every command that addresses a queue: on a bad address returns its code.
#define HB_QUEUE(lineArg, queueArg)                                     \
    MsgQueueRef q = ResolveMsgQueue(Int(lineArg), Int(queueArg));       \
    if (!q.list) return q.err

int TagSendMsg::Run() {
    TagMsgFields& rec = Rec();
    rec.sender = LineNo();
    rec.type.Assign(*a_[2].get());
    rec.SetCount(Int(3));
    // The record is filled before the address is checked, so a bad address still leaves the new
    // sender, type and count in it.
    HB_QUEUE(0, 1);
    return q.list->Send(rec);
}

int TagRecvMsg::Run() {
    // Cleared before the address is resolved, so that the flag reads 0 on a bad address as well as
    // on an empty queue.
    a_[6]->SetInt(0);
    HB_QUEUE(0, 1);
    if (!q.list->Recv(Rec())) return 0;
    Deliver(Rec(), a_[2].get(), a_[3].get(), a_[4].get(), a_[5].get(), a_[6].get());
    return 1;
}

int TagRecvMsgForType::Run() {
    a_[6]->SetInt(0);
    HB_QUEUE(0, 1);
    if (!q.list->RecvForType(*a_[2].get(), Rec())) return 0;
    Deliver(Rec(), a_[3].get(), nullptr, a_[4].get(), a_[5].get(), a_[6].get());
    return 1;
}

int TagRecvMsgForField::Run() {
    a_[8]->SetInt(0);
    HB_QUEUE(0, 1);
    if (!q.list->RecvForField(Int(2), *a_[3].get(), Rec())) return 0;
    Deliver(Rec(), a_[4].get(), a_[5].get(), a_[6].get(), a_[7].get(), a_[8].get());
    return 1;
}

int TagRecvMsgFor2Field::Run() {
    a_[11]->SetInt(0);
    HB_QUEUE(0, 1);
    if (!q.list->RecvFor2Field(Int(2), *a_[3].get(), Int(4) != 0, Int(5), *a_[6].get(), Rec())) return 0;
    Deliver(Rec(), a_[7].get(), a_[8].get(), a_[9].get(), a_[10].get(), a_[11].get());
    return 1;
}

int TagClearMsg::Run() {
    HB_QUEUE(0, 1);
    return q.list->Clear();
}

int TagClearMsgFrom::Run() {
    HB_QUEUE(0, 1);
    return q.list->ClearFrom(Int(2));
}

int TagClearMsgForType::Run() {
    HB_QUEUE(0, 1);
    return q.list->ClearForType(*a_[2].get());
}

int TagClearMsgForField::Run() {
    HB_QUEUE(0, 1);
    return q.list->ClearForField(Int(2), *a_[3].get());
}

int TagGetMsgNum::Run() {
    HB_QUEUE(0, 1);
    const int n = q.list->GetNum();
    a_[2]->SetInt(n);
    return n;
}

int TagGetMsgNumForType::Run() {
    HB_QUEUE(0, 1);
    const int n = q.list->GetNumForType(*a_[2].get());
    a_[3]->SetInt(n);
    return n;
}

int TagGetMsgNumForField::Run() {
    HB_QUEUE(0, 1);
    const int n = q.list->GetNumForField(Int(2), *a_[3].get());
    a_[4]->SetInt(n);
    return n;
}

int TagCountMsg::Run() {
    HB_QUEUE(0, 1);
    return q.list->Count(Int(2), *a_[3].get());
}

int TagReadMsg::Run() {
    HB_QUEUE(0, 1);
    if (!q.list->Read(Int(2), *a_[3].get(), Rec())) return 0;
    a_[4]->SetInt(Rec().sender);
    a_[5]->Assign(Rec().type);
    return 1;
}

int TagReadMsgFor::Run() {
    HB_QUEUE(0, 1);
    std::string text;
    int n = q.list->ReadFor(Int(2), *a_[3].get(), Int(4), text);
    // With no match the argument keeps its old value. The count n includes messages whose text did
    // not fit.
    if (n > 0) a_[5]->SetStrLen(text.data(), text.size());
    return n;
}

int TagWriteMsg::Run() {
    HB_QUEUE(0, 1);
    return q.list->Write(Int(2), *a_[3].get(), Int(4), *a_[5].get());
}

int TagSetMsgOrderBy::Run() {
    HB_QUEUE(0, 1);
    return q.list->SetOrderBy(Int(2), Int(3));
}

int TagSetMsgField::Run() { return Rec().SetField(Int(0), *a_[1].get()) ? 0 : -1; }

int TagGetMsgField::Run() { return Rec().GetField(Int(0), *a_[1].get()) ? 0 : -1; }

int TagGetMsgFieldVal::Run() {
    TagVar v;
    if (!Rec().GetField(Int(0), v)) v = TagVar();
    StoreResult(v);
    // GetField may have put a map reference in v; it is let go only after StoreResult has used it.
    if (v.type == kVarMap && v.mapId > 0) v.ResetToZero();
    return 0;
}
