/*
 * Runs the script commands that dial, answer, hang up and query the call on a line. A command's
 * Run reads its arguments from a_, passes them to the TagLineCall and returns a number, while
 * texts go back into argument variables. Failed dials are noted on the call or in the flow's
 * lastDialResult. Raw signalling bytes pass both ways through the call's sigRawData, with separate
 * lengths for receiving and sending.
 */
#include "CallCmds.h"

#include "EngineText.h"
#include "ProgramLog.h"
#include "TelBasic.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace {
constexpr size_t kIdCap = 511;   // ids are read into 512-byte texts
constexpr int kMaxRawData = 300;

void PutOut(TagVar* v, std::string text, size_t cap) {
    if (text.size() > cap) text.resize(cap);
    PutText(v, text);
}

// A failed dial is recorded in lastDialResult, or as the failed-dial state.
void NoteDialFailure(TagTelBasic* flow, TagLineCall& call, int r) {
    // A result of zero or more leaves lastDialResult as it was. With dialFailedTo at 1, a failure
    // moves the call to state 11 and is not written to lastDialResult.
    if (r >= 0) return;
    if (call.dialFailedTo == 1) call.SetCallState(11);
    else flow->run.live->lastDialResult = r;
}

// The getter comes as a member pointer so that the three id commands share one path. out is
// written whatever the result, so a caller must not expect an old id to survive a failed read.
int ReadId(TagLineCall& call, TagVar* out, int (TagLineCall::*get)(std::string&)) {
    std::string id;
    const int r = (call.*get)(id);
    if (id.size() > kIdCap) id.resize(kIdCap);
    if (!id.empty()) call.Log(id);
    PutOut(out, id, kIdCap);
    return r;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

int SetMaxTalkTime(TagLineCall& call, int seconds) {
    // 90 stays 90, 30 is raised to 60, and 0 or less is stored as 0.
    if (seconds >= 60) {
        call.maxTalkTime = seconds;
        call.talkStartTime = static_cast<long long>(std::time(nullptr));
    } else if (seconds >= 1) {
        call.maxTalkTime = 60;
    } else {
        call.maxTalkTime = 0;
    }
    return call.maxTalkTime;
}

int ParseSigRawData(const TagVar* data, int length, std::string& bytes) {
    const bool isStr = data->type == kVarStr;
    const std::string text = isStr ? std::string(data->StrView()) : std::string();
    // Text of seven or more characters that starts with two hex digits is read as hex, and length
    // is ignored: "01 0A FF" gives 3 bytes.
    if (isStr && text.size() >= 7 && HexDigit(text[0]) >= 0 && HexDigit(text[1]) >= 0) {
        bytes.clear();
        int pending = -1;
        for (char c : text) {
            if (c == ' ' || c == '\t') continue;
            const int d = HexDigit(c);
            // The first character that is neither blank nor hex ends the data; the bytes before it
            // are kept.
            if (d < 0) break;
            if (pending < 0) {
                pending = d;
            } else {
                bytes.push_back(static_cast<char>(pending * 16 + d));
                pending = -1;
            }
        }
        // An odd last digit becomes a byte of its own: "01 0A F" gives 1, 10 and 15.
        if (pending >= 0) bytes.push_back(static_cast<char>(pending));
        return static_cast<int>(bytes.size());
    }
    const int textLen = static_cast<int>(text.size());
    // length may count the terminator, so for "xyz" 4 is accepted and 5 is refused.
    if (!isStr || textLen + 1 < length) {
        char msg[160];
        std::snprintf(msg, sizeof msg, GbkText("SetSigRawData: 参数不对, len=%d, i=%d, type=%d").c_str(), length,
                      isStr ? textLen + 1 : 0, static_cast<int>(data->type));
        LogMsg(msg);
        return -1;
    }
    const int n = length <= 0 ? textLen : length;
    // The added zero lets a length of text size plus one take the terminator; a length of zero or
    // less takes the text without it.
    bytes = (text + '\0').substr(0, static_cast<size_t>(n));
    return n;
}

int TagOutCall::Run() {
    TagLineCall& call = Call();
    const int r = call.OutCall(ArgText(a_[0].get()), 0, 0);
    // Written on success as well, unlike in TagDial, and also when the failure sets state 11.
    Flow()->run.live->lastDialResult = r;
    if (r < 0 && call.dialFailedTo == 1) call.SetCallState(11);
    return r;
}

int TagSetDialFailedTo::Run() { return Call().dialFailedTo = a_[0]->ToInt(); }

int TagDial::Run() {
    // A text's intVal counts its terminator, so 99 characters pass and 100 are refused before the
    // call is touched.
    if (a_[0]->intVal > 100) return -100;
    TagLineCall& call = Call();
    const int r = call.Dial(ArgText(a_[0].get()));
    NoteDialFailure(Flow(), call, r);
    return r;
}

int TagCheckDial::Run() {
    TagLineCall& call = Call();
    const int r = call.CheckDial();
    NoteDialFailure(Flow(), call, r);
    return r;
}

int TagWaitRing::Run() { return Call().WaitRing(a_[0]->intVal); }
int TagIsRings::Run() { return Call().IsRings(a_[0]->intVal); }

int TagIsRinging::Run() {
    std::string caller, callee;
    const int r = Call().IsRinging(caller, callee);
    // Without a positive result both variables keep their old values.
    if (r > 0) {
        PutOut(a_[0].get(), caller, kIdCap);
        PutOut(a_[1].get(), callee, kIdCap);
    }
    return r;
}

int TagAnswer::Run() { return Call().Answer(a_[0]->ToInt() != 0 ? 1 : 0); }

int TagHangup::Run() {
    Call().Hangup();
    return 0;
}

int TagSetCallerId::Run() {
    Call().SetCallerId(ArgText(a_[0].get()));
    return 0;
}

int TagSetFirstCalleeId::Run() {
    Call().SetFirstCalleeId(ArgText(a_[0].get()), a_[1]->ToInt());
    return 0;
}

int TagSetSubAddr::Run() {
    Call().SetSubAddr(ArgText(a_[0].get()), ArgText(a_[1].get()));
    return 0;
}

int TagSetCharge::Run() { return Call().SetCharge(a_[0]->ToInt() != 0 ? 1 : 0); }
int TagGetCallerId::Run() { return ReadId(Call(), a_[0].get(), &TagLineCall::GetCallerId); }
int TagGetCalleeId::Run() { return ReadId(Call(), a_[0].get(), &TagLineCall::GetCalleeId); }
int TagGetFirstCalleeId::Run() { return ReadId(Call(), a_[0].get(), &TagLineCall::GetFirstCalleeId); }
int TagTransferTo::Run() { return Call().TransferTo(ArgText(a_[0].get())); }
int TagMakeRing::Run() { return Call().MakeRing(ArgText(a_[0].get())); }
int TagGetHookState::Run() { return Call().GetHookState(); }
int TagSetMaxTalkTime::Run() { return SetMaxTalkTime(Call(), a_[0]->ToInt()); }
int TagSetHangupCause::Run() { return Call().hangupCause = a_[0]->ToInt(); }
int TagSetCallType::Run() { return Call().callType = a_[0]->ToInt(); }

int TagGetSigRawData::Run() {
    TagLineCall& call = Call();
    const int n = call.rawRecvLen;
    if (n <= 0) return n;
    char msg[40];
    std::snprintf(msg, sizeof msg, "GetSigRawData=%d", n);
    call.Log(msg);
    // Copied out before the buffer is cleared, and stored with an explicit length because the
    // bytes may include zeros.
    const std::string bytes = call.sigRawData.substr(0, static_cast<size_t>(n));
    a_[0]->SetStrLen(bytes.data(), bytes.size());
    call.ClearSigRawData();
    return n;
}

int TagSetSigRawData::Run() {
    std::string bytes;
    const int n = ParseSigRawData(a_[0].get(), a_[1]->ToInt(), bytes);
    if (n < 0) return n;
    // Counts parsed bytes, not characters, so 600 hex digits still fit. Nothing on the call
    // changes until both checks have passed.
    if (n > kMaxRawData) return -2;
    TagLineCall& call = Call();
    call.sigRawData = bytes;
    call.rawSendLen = n;
    return n;
}

int TagSetSigPara::Run() {
    TagLineCall& call = Call();
    const int type = a_[0]->ToInt();
    if (a_[1]->type == kVarStr) return call.SetSigParaText(type, ArgText(a_[1].get()));
    // A null argument is passed on as -1 rather than converted.
    return call.SetSigPara(type, a_[1]->type == kVarNull ? -1 : a_[1]->ToInt());
}
