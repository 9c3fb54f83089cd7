// Links of a SIP line: other lines' media channels joined into this line's media session, as
// full members (heard and hearing) or listeners (hearing only). The linking line owns the
// session; the other lines' call objects are found in the line table (they live as long as it)
// and only their published channel and state are read, so their own threads keep running them.
#include "SipCall.h"

#include "Clock.h"
#include "EngineText.h"
#include "LineExchange.h"
#include "SipLineIo.h"
#include "TelDrive.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr int kMediaWaitMs = 18000;
constexpr int kMediaPollMs = 90;

// A line's call has ended (or never began) as far as its own thread last saw.
bool CallGone(TagLineCall& l) { return l.GetCallType() == 0 || l.GetChState() >= 5; }

// The call object of another line and the type of its card (255 none).
TagLineCall* FindLine(int line, uint8_t& type) {
    type = 255;
    TagTelDrive* d = LineTable();
    return d ? dynamic_cast<TagLineCall*>(d->GetCall(line, &type)) : nullptr;
}

}  // namespace

bool TagSipCall::WaitMediaOk(TagLineCall& line, TagSipCall* caller) {
    const int64_t start = plat::NowMs();
    while (!line.IsStopped() && !IsStopped()) {
        if (line.IsMediaOk()) return true;
        if (caller) caller->UpdateState();
        if (CallGone(line) || (caller && caller != &line && CallGone(*caller))) return false;
        if (plat::NowMs() - start > kMediaWaitMs) {
            char msg[80];
            std::snprintf(msg, sizeof msg, "WaitMediaOk() err, timeout, state=%d", line.GetChState());
            LogAlways(msg);
            return false;
        }
        Sleep(kMediaPollMs);
    }
    return false;
}

bool TagSipCall::FindMember(int line) const {
    for (const ConfMember& m : links_)
        if (m.line == line) return true;
    return false;
}

int TagSipCall::AddTo(int line, int listen) {
    LogF("AddTo(%d, isListen=%d)", line, listen);
    if (line == LineNo()) {
        Log("destLine<0 || destLine==LineNo");
        return -1;
    }
    if (FindMember(line)) {
        LogF(GbkText("Err: %d 已经在会议中: session: %d").c_str(), line, MediaHandleInt(session_));
        return -2;
    }
    if (!WaitMediaOk(*this, this)) return -1;
    uint8_t type;
    TagLineCall* peer = FindLine(line, type);
    if (!peer) {
        Log("pcall==NULL");
        return -200;
    }
    if ((type == SIP_LINE_TYPE || peer->LineType() == 6) && !WaitMediaOk(*peer, this)) return -2;
    bool bridgeStarted = false;
    if (type == PHY_LINE_TYPE || type == VIR_LINE_TYPE) {
        Log("t==PHY_LINE_TYPE or VIR_LINE_TYPE");
        if (peer->GetChannel() == 0) {   // a virtual line's bridge starts with its first link
            peer->pPeer = this;
            peer->StartRtp();
            bridgeStarted = true;
        }
    }
    links_.push_back({line, listen, 1});
    const int peerCh = peer->GetChannel();
    int r = 0;
    if (!session_) {
        void* s = nullptr;
        r = io_.SessionCreate(s);
        if (r != 0 || !s) {
            LogF("Err: ms_session_create(sess=%d): %d", MediaHandleInt(s), r);
            r = -2;
        } else {
            session_ = s;
            r = io_.SessionAdd(session_, media_);
            LogF("ms_session_add(session=%d, mChannel=%d): %d", MediaHandleInt(session_), mChannel, r);
            if (r >= 0) links_.push_back({LineNo(), 0, 1});
        }
    }
    if (r >= 0) {
        r = listen ? io_.SessionListen(session_, MediaHandle(peerCh)) : io_.SessionAdd(session_, MediaHandle(peerCh));
        LogF("ms_session_add(session=%d, dCh=%d, isListen=%d): %d", MediaHandleInt(session_), peerCh, listen, r);
        if (r >= 0) return r;
    }
    // Nothing of a failed link stays behind: its record, a session it alone needed, a bridge it
    // started.
    std::erase_if(links_, [line](const ConfMember& m) { return m.line == line; });
    if (session_ && links_.size() <= 1) CloseSession();
    if (bridgeStarted) {
        peer->EndRtp();
        peer->pPeer = nullptr;
    }
    return r;
}

void TagSipCall::CloseSession() {
    const int s = MediaHandleInt(session_);
    LogF("ms_session_remove(session=%d, mChannel=%d)", s, mChannel);
    io_.SessionRemove(session_, media_);
    LogF("ms_session_destory(session=%d)", s);
    io_.SessionDestroy(session_);
    session_ = nullptr;
    links_.clear();
}

int TagSipCall::UnlinkTo(int line, int) {
    if (!session_) {
        Log("mSession==0");
        return -1;
    }
    if (line < 0 || line == LineNo() || !FindMember(line)) {
        LogF(GbkText("Err: %d 不在会议中").c_str(), line);
        return -2;
    }
    std::erase_if(links_, [line](const ConfMember& m) { return m.line == line; });
    StopPlay();
    LogF("UnlinkTo(%d), session=%d", line, MediaHandleInt(session_));
    uint8_t type;
    TagLineCall* peer = FindLine(line, type);
    if (!peer) {
        if (links_.size() <= 1) CloseSession();
        return -200;
    }
    const int peerCh = peer->GetChannel();
    LogF("ms_session_remove(session=%d, dCh=%d)", MediaHandleInt(session_), peerCh);
    io_.SessionRemove(session_, MediaHandle(peerCh));
    if (links_.size() <= 1) CloseSession();
    if (type == PHY_LINE_TYPE || type == VIR_LINE_TYPE) peer->EndRtp();
    if (peer->pPeer == this) peer->pPeer = nullptr;
    Log("UnlinkTo().");
    return 0;
}

int TagSipCall::UnlinkAll() {
    if (session_) {
        std::vector<int> others;
        for (const ConfMember& m : links_)
            if (m.line != LineNo()) others.push_back(m.line);
        for (int line : others) {
            if (!session_) break;
            UnlinkTo(line, 0);
        }
        if (session_) CloseSession();
    }
    links_.clear();
    return 0;
}

int TagSipCall::GetLinkList(std::vector<int>& lines, std::vector<int>& listen, std::vector<int>& values) {
    lines.clear();
    listen.clear();
    values.clear();
    for (const ConfMember& m : links_) {
        lines.push_back(m.line);
        listen.push_back(m.listen);
        values.push_back(m.value);
    }
    return static_cast<int>(links_.size());
}
