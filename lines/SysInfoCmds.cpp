#include "SysInfoCmds.h"

#include "LineCall.h"
#include "LineExchange.h"
#include "MapObject.h"
#include "TelDrive.h"

#include <cstring>
#include <ctime>
#include <strings.h>

namespace {

constexpr const char* kItems[] = {"Version", "AcmBci1", "AcmBci2", "CauseId", "IsLastExitConf",
                                  "IsMediaOk", "ChState", "CallType", "DbErrInfo", "ExLineConnectedNum",
                                  "InLineConnectedNum", "VoipConnectedNum", "IsBlock", "TalkTime",
                                  "ConnectedTime1"};
constexpr int kItemCount = sizeof kItems / sizeof kItems[0];

// Talking lines in service by line type: outside (1, 4), inside (2), IP (5 and above).
void CountTalking(int& ex, int& in, int& voip) {
    int vir = 0;
    ex = in = voip = 0;
    if (TagTelDrive* d = LineTable()) d->CountTalkingLines(&ex, &in, &vir, &voip);
}

// The value of item i for the flow's line; blockFromTable reads the blocked flag through the
// line table (-1 for a line outside it or without a call object).
void ItemValue(int i, TagTelBasic* flow, bool blockFromTable, TagVar& out) {
    TagLineCall* call = flow ? dynamic_cast<TagLineCall*>(flow->pHbCall) : nullptr;
    int ex = 0, in = 0, voip = 0;
    switch (i) {
    case 0: out.SetStrLen(SysVersionText().data(), SysVersionText().size()); return;
    case 1: out.SetInt(call ? call->acmBci1 : 0); return;
    case 2: out.SetInt(call ? call->acmBci2 : 0); return;
    case 3: out.SetInt(call ? call->answerCode : 0); return;
    case 4: out.SetInt(call ? call->confClosed : 0); return;
    case 5: out.SetInt(call && call->IsMediaOk() ? 1 : 0); return;
    case 6: out.SetInt(call ? call->GetChState() : 0); return;
    case 7: out.SetInt(0); return;   // scripts see no call type on any line (a SIP line keeps its own)
    case 8: out.SetStrLen(flow ? flow->Line().dbErrText.data() : "", flow ? flow->Line().dbErrText.size() : 0); return;
    case 9: case 10: case 11:
        CountTalking(ex, in, voip);
        out.SetInt(i == 9 ? ex : i == 10 ? in : voip);
        return;
    case 12:
        if (blockFromTable) {
            // Without a line manager, a tool's lone line reads its own call.
            TagTelDrive* d = LineTable();
            if (d) out.SetInt(flow ? d->GetBlockState(flow->lineNo) : -1);
            else out.SetInt(call && flow && flow->lineNo < LineTableCount() ? call->blocked : -1);
        } else if (call) {
            out.SetInt(call->blocked);
        }
        return;
    case 13: case 14: {
        // Not talking (or no line manager): both 0.
        int seconds = 0;
        long long start = 0;
        TagTelDrive* d = LineTable();
        if (!d || !flow || !d->GetTalkTime(flow->lineNo, &seconds, &start)) seconds = 0, start = 0;
        out.SetInt(i == 13 ? seconds : static_cast<int>(start));
        return;
    }
    default: return;
    }
}

}  // namespace

const std::string& SysVersionText() {
    static const std::string text = "Ver2.32f-Sip";
    return text;
}

int TagGetSysInfo::Run() {
    TagVar& map = *a_[0].get();
    for (int i = 0; i < kItemCount; ++i) {
        TagVar key, value;
        key.SetStr(kItems[i]);
        ItemValue(i, Flow(), true, value);
        map.UpdateItem(key, [&value](TagVar& e) { e.Assign(value); });
    }
    return map.Length();
}

int TagGetSysInfoVal::Run() {
    std::string name(a_[0]->StrView());
    for (int i = 0; i < kItemCount; ++i) {
        if (::strcasecmp(name.c_str(), kItems[i]) != 0) continue;
        ItemValue(i, Flow(), false, *a_[1].get());
        return 0;
    }
    return -1;
}
