/*
 * Collects, sends and clears keypad digits for a line's flow. MakeGetKeys() picks the collector by
 * line type: TagGetKeys leaves the waiting to the call object, TagPcGetKeys polls the keys cell
 * itself. The setters below store the end key and the star rule in the flow's line data and the
 * key time in the call object, where later collections read them.
 */
#include "KeyCmds.h"

#include "Clock.h"
#include "LineContext.h"
#include "LineExchange.h"
#include "LineKeys.h"
#include "TelDrive.h"
#include "TelBasic.h"
#include "VoiceSettings.h"

TagOper* MakeGetKeys(TagTelBasic* flow, const std::vector<VarSlot>& args) {
    TagTelBasic* lf = flow ? TagTelBasic::LineFlow(flow) : nullptr;
    if (lf && lf->pHbCall && lf->pHbCall->LineType() == 0) return new TagPcGetKeys(args);
    return new TagGetKeys(args);
}

int TagGetKeys::Run() {
    const int maxLen = a_[1]->intVal;
    // cap counts one place more than the characters kept: a maxLen of 4 gives 5 and keeps 4, while
    // 0 or less gives 101 and keeps 100.
    const size_t cap = maxLen > 0 ? static_cast<size_t>(maxLen) + 1 : 101;
    std::string out;
    TagLineCall& call = Call();
    const int r = call.GetKeys(out, maxLen, a_[2]->intVal, Flow()->Line().endKey);
    // Any negative result, not just a timeout, plays the voice if one is set and then hangs up.
    if (r < 0 && !Flow()->Line().timeoutVoc.empty()) {
        call.Play(ResolveVoicePath(Flow(), Flow()->Line().timeoutVoc), 0, 0);
        call.Hangup();
    }
    if (out.size() > cap - 1) out.resize(cap - 1);
    StarToPoint(Flow()->Line().starToPoint != 0, out);
    PutText(a_[0].get(), out);
    return r;
}

int TagPcGetKeys::Run() {
    const int maxLen = a_[1]->intVal;
    const int maxSeconds = a_[2]->intVal;
    const int line = Flow()->lineNo;
    const char term = Flow()->Line().endKey;
    TagLineCall& call = Call();
    const int64_t start = plat::NowMs();
    int64_t lastChange = start;
    size_t seen = 0;
    // Keys behind the taken part go back into the cell for the next collection; the star rule
    // touches just the text handed out.
    auto finish = [&](const std::string& text, const std::string& rest, int result) {
        SetMonitorKeys(line, rest);
        std::string out = text;
        StarToPoint(Flow()->Line().starToPoint != 0, out);
        PutText(a_[0].get(), out);
        return result;
    };
    while (!Flow()->run.stopFlag && !call.IsStopped()) {
        // Keeps the talk-time limit working while the flow waits here.
        call.PollState();
        if (call.CallState() == 2) break;
        const std::string text = GetMonitorKeys(line);
        if (term != 0) {
            for (size_t i = 0; i < text.size(); ++i) {
                if (!IsEndKey(text[i], term)) continue;
                // "#" is cut off, another end key stays in the text, and the result counts the end
                // key either way: "12#34" ended by "#" gives "12", leaves "34" and returns 3.
                const std::string got = text.substr(0, text[i] == '#' ? i : i + 1);
                return finish(got, text.substr(i + 1), static_cast<int>(i + 1));
            }
        }
        // A negative maxLen means no length limit, and 0 returns an empty text at once. With 3,
        // "12345" gives "123" and leaves "45".
        if (maxLen >= 0 && text.size() >= static_cast<size_t>(maxLen)) {
            return finish(text.substr(0, static_cast<size_t>(maxLen)), text.substr(static_cast<size_t>(maxLen)),
                          maxLen);
        }
        // Only growth of the text restarts the inter-key time, which for the first key runs from
        // the start of the command.
        if (text.size() > seen) {
            lastChange = plat::NowMs();
            seen = text.size();
        }
        const int64_t now = plat::NowMs();
        // Either limit is off at 0 or less. On a timeout the variable is emptied, but keys typed
        // so far stay in the cell.
        if ((call.keyTime > 0 && now - lastChange > int64_t(call.keyTime) * 1000) ||
            (maxSeconds > 0 && now - start > int64_t(maxSeconds) * 1000)) {
            PutText(a_[0].get(), "");
            return -1;
        }
        plat::SleepMs(30);
    }
    // Reached when the flow or call is stopped or the call state is 2; -2 tells this from a
    // timeout.
    PutText(a_[0].get(), "");
    return -2;
}

// Keys already received but not yet taken in (SIP INFO digits wait in the stack until the line
// looks) are taken in first, so that they are cleared too.
int TagClearKeys::Run() {
    Call().KeysLen();
    Call().ClearKeys();
    return 0;
}

int TagSetKeyTime::Run() {
    Call().SetKeyTime(a_[0]->ToInt());
    return 0;
}

int TagSetKeys::Run() { return Call().SetKeys(ArgText(a_[0].get())); }

int TagKeysLen::Run() {
    const int n = Call().KeysLen();
    a_[0]->AssignInt(n);
    return n;
}

// The keys are shown as the flow of the line they are given to displays keys ("SetDispKeys(").
int TagPcSetKeys::Run() {
    const int line = a_[0]->ToInt();
    // Mode 1 holds when the line table, the line or its running flow is absent.
    int mode = 1;
    if (TagTelDrive* drive = LineTable())
        if (TagTelLine* l = drive->Line(line))
            if (TagTelBasic* f = l->pBasic.load()) mode = f->Line().dispKeys;
    GiveMonitorKeys(line, a_[1]->Text(false), mode);
    return 0;
}

int TagSetStarToPoint::Run() {
    Flow()->Line().starToPoint = a_[0]->ToInt() != 0 ? 1 : 0;
    return 0;
}

int TagSetEndKey::Run() {
    const std::string k = ArgText(a_[0].get());
    // Only the first character counts; an empty text stores 0, which turns the end-key search in
    // TagPcGetKeys off.
    Flow()->Line().endKey = k.empty() ? 0 : k[0];
    return 0;
}
