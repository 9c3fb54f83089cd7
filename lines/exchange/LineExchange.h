// What lines exchange: each line's main flow has 65 message lists (queues 0..63 and its
// inter-line reply queue 64), its shared variables and its current message record. Other lines
// reach them through the line table; a flow being taken away is never posted into (the poster
// keeps shared ownership of the tables it found under the line's flowUse lock).
#pragma once
#include "MsgList.h"
#include "SharedVars.h"

#include <memory>

class TagTelBasic;
class TagTelDrive;

struct LineExchange {
    static constexpr int kReplyQueue = kMsgQueues;
    TagMsgList queues[kMsgQueues + 1];
    TagShareMem share;
    TagMsgFields cur;   // the current message record: the owning line's thread only
};

// The line manager the commands address (set while one exists).
void SetLineTable(TagTelDrive* drive);
TagTelDrive* LineTable();
// Number of lines of the line manager; without one, the lines up to a lone line, else 0.
int LineTableCount();
// A tool's one line (hbflow) while there is no line manager: its number and main flow (null:
// none). Lower numbers are lines without a flow. The flow must outlive the setting.
void SetLoneLine(int line, TagTelBasic* flow);

// The tables of the line whose resources flow uses (made on first use); null outside a line
// flow. The pointer stays valid as long as that flow.
LineExchange* OwnExchange(TagTelBasic* flow);
// Another line's tables: null with err -2 (no such line) or -3 (no flow at the moment).
std::shared_ptr<LineExchange> LineExchangeOf(int line, int* err);
