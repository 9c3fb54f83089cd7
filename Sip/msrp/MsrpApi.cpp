/*
 * Runs the file transfer calls on one shared control object and the sessions registered with it.
 * Init creates and starts the control; FileSend and FileRecv build a session, check that its texts
 * fit the caller's buffers, then register it and return its handle. The later calls find the
 * session again by that handle, or by transfer id for an answer, until FileEnd finishes it. The
 * transfer calls work on their own shared pointer to the control, so a Close on another thread
 * cannot free it under them.
 */
#include "MsrpApi.h"

#include "Clock.h"
#include "MsrpCtrl.h"
#include "MsrpLog.h"
#include "MsrpSdp.h"
#include "MsrpSession.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace msrp {

namespace {

std::mutex g_lock;                  // g_ctrl, g_maxUnbound, g_unboundTimeoutMs
std::shared_ptr<MsrpCtrl> g_ctrl;   // null while the library is not started
int g_maxUnbound = 0;               // 0: the control's defaults
int g_unboundTimeoutMs = 0;

// The lock covers only the copying of the pointer. A control obtained here may be stopped by Close
// a moment later, which is why FileSend and FileRecv also ask Running().
std::shared_ptr<MsrpCtrl> Current() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_ctrl;
}

// A null buffer is skipped whatever its capacity. The terminating NUL counts, so an 8-character
// text needs a cap of 9.
bool Fits(const char* dst, int cap, const std::string& s) {
    if (!dst) return true;
    return cap > 0 && s.size() < static_cast<size_t>(cap);
}

void CopyOut(char* dst, int cap, const std::string& s) {
    if (!dst || cap <= 0) return;
    size_t n = s.size() < static_cast<size_t>(cap) ? s.size() : static_cast<size_t>(cap) - 1;
    std::memcpy(dst, s.data(), n);
    dst[n] = 0;
}

// Whether a session waits for its peer to connect (asked, and a listener takes the peer: one
// opened now when no port was configured); without one it connects to the peer instead.
bool WaitsForPeer(MsrpCtrl& ctrl, bool asked) {
    // The order matters: EnsureListener is reached only when waiting was asked for and no listener
    // exists, so a connecting session never opens one.
    if (!asked || ctrl.HasListener() || ctrl.EnsureListener()) return asked;
    WriteMsrpLog("no listener: the session connects to its peer");
    return false;
}

// Sizes and positions are 64-bit inside but int at the interface; values out of range stick at
// INT_MAX or 0.
int ClampInt(int64_t v) { return v > INT_MAX ? INT_MAX : v < 0 ? 0 : static_cast<int>(v); }

}  // namespace

int Init(int passive, const char* localIp, int port, const char* saveDir, int workers) {
    // Held until the control is started and stored, so two simultaneous calls cannot both create
    // one.
    std::lock_guard<std::mutex> g(g_lock);
    if (g_ctrl) {
        WriteMsrpLog("MsrpInit : pMsrpCtrl not NULL.");
        return 0;
    }
    WriteMsrpLog("MsrpInit .....");
    auto ctrl = std::make_shared<MsrpCtrl>(passive, localIp ? localIp : "", port,
                                           saveDir ? saveDir : "", workers);
    // Set before Start so that the control never runs with other limits; values from SetLimits
    // survive a Close and hold for the next Init.
    ctrl->SetUnboundLimits(g_maxUnbound, g_unboundTimeoutMs);
    ctrl->Start();
    g_ctrl = std::move(ctrl);
    return 0;
}

void Close() {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_ctrl) return;
    // Runs under g_lock, so other calls wait in Current() and then find null. Nothing that Stop
    // waits for may call a function here that takes g_lock, or both would hang.
    g_ctrl->Stop();
    g_ctrl.reset();
}

int FileSend(const char* path, char* fileName, int fileNameCap, char* transferIdOut,
             int transferIdCap, int* fileSizeOut, char* sdpOfferOut, int sdpOfferCap) {
    std::printf("file=%s\n", path ? path : "");
    std::fflush(stdout);
    std::shared_ptr<MsrpCtrl> ctrl = Current();
    if (!ctrl || !ctrl->Running() || !path) return 0;
    auto s = std::make_shared<MsrpSession>(*ctrl);
    s->passive = WaitsForPeer(*ctrl, ctrl->Passive() != 0);
    if (!MakeSendSession(*s, path, fileName ? fileName : "")) return 0;
    // All the texts are checked before the first copy, so a failure leaves the buffers untouched,
    // registers no session and starts no thread.
    if (!Fits(fileName, fileNameCap, s->fileName) || !Fits(transferIdOut, transferIdCap, s->transferId) ||
        !Fits(sdpOfferOut, sdpOfferCap, s->localSdp)) {
        WriteMsrpLog("HbrMsrpFileSend: output buffer too small");
        return 0;
    }
    CopyOut(sdpOfferOut, sdpOfferCap, s->localSdp);
    CopyOut(fileName, fileNameCap, s->fileName);
    CopyOut(transferIdOut, transferIdCap, s->transferId);
    if (fileSizeOut) *fileSizeOut = ClampInt(s->size);
    // Registered before the thread starts, so a running send session can already be found by its
    // handle and by ProcAnswer.
    int h = ctrl->AddSession(s);
    s->StartSendThread();
    return h;
}

int FileRecv(int passive, const char* sdpOffer, int nameById, char* savePathOut, int savePathCap,
             char* fileNameOut, int fileNameCap, char* transferIdOut, int transferIdCap,
             int* fileSizeOut, char* sdpAnswerOut, int sdpAnswerCap) {
    std::shared_ptr<MsrpCtrl> ctrl = Current();
    if (!ctrl || !ctrl->Running()) return 0;
    auto s = std::make_shared<MsrpSession>(*ctrl);
    // Either side can ask for waiting; passive 0 does not override a library started as passive.
    s->passive = WaitsForPeer(*ctrl, passive != 0 || ctrl->Passive() != 0);
    if (!MakeRecvSession(*s, sdpOffer ? sdpOffer : "", nameById != 0)) return 0;
    if (!Fits(savePathOut, savePathCap, s->path) || !Fits(fileNameOut, fileNameCap, s->fileName) ||
        !Fits(transferIdOut, transferIdCap, s->transferId) ||
        !Fits(sdpAnswerOut, sdpAnswerCap, s->localSdp)) {
        WriteMsrpLog("HbrMsrpFileRecv: output buffer too small");
        return 0;
    }
    CopyOut(sdpAnswerOut, sdpAnswerCap, s->localSdp);
    CopyOut(savePathOut, savePathCap, s->path);
    CopyOut(fileNameOut, fileNameCap, s->fileName);
    CopyOut(transferIdOut, transferIdCap, s->transferId);
    if (fileSizeOut) *fileSizeOut = ClampInt(s->size);
    return ctrl->AddSession(s);
}

// For a send session, or a receive session no longer in the prepared state, saveName is ignored
// and the call only reports the state.
int FileRecvStart(int session, const char* saveName) {
    std::shared_ptr<MsrpCtrl> ctrl = Current();
    if (!ctrl) return kNotStarted;
    std::shared_ptr<MsrpSession> s = ctrl->FindByHandle(session);
    if (!s) return kNotStarted;
    // The save path may change only before the receiving thread runs.
    if (s->kind == kKindRecv && s->state == kStatePrepared && s->StartRecvThreadWith(saveName))
        WriteMsrpLog("recv thread started, path='%s'", s->path.c_str());
    return s->state;
}

int ProcAnswer(const char* sdpAnswer) {
    std::shared_ptr<MsrpCtrl> ctrl = Current();
    if (!ctrl || !sdpAnswer) return 1;
    std::string sdp = sdpAnswer;
    // The answer carries no handle, so its transfer id selects the send session. An answer that
    // ParsePeerSdp rejects returns 1, the same as no match.
    std::shared_ptr<MsrpSession> s = ctrl->FindSendByTransferId(AnswerTransferId(sdp));
    if (!s || !ParsePeerSdp(*s, sdp)) return 1;
    return 0;
}

int FileCheck(int session, int* bytesDone, int* fileSize) {
    std::shared_ptr<MsrpCtrl> ctrl = Current();
    if (!ctrl) return kNotStarted;
    std::shared_ptr<MsrpSession> s = ctrl->FindByHandle(session);
    if (!s) return kNotStarted;
    // position counts from 1 and names the next byte: 1 means nothing done yet, 1001 means 1000
    // bytes.
    if (bytesDone) *bytesDone = ClampInt(s->position - 1);
    if (fileSize) *fileSize = ClampInt(s->size);
    return s->state;
}

int FileEnd(int session) {
    std::shared_ptr<MsrpCtrl> ctrl = Current();
    if (!ctrl) return kNotStarted;
    std::shared_ptr<MsrpSession> s = ctrl->TakeSession(session);
    if (!s) return kNotStarted;
    // Cleared before the pause, which gives a loop watching the flag 100 ms to leave by itself
    // before Finish. The local pointer keeps the session alive until then.
    s->running = false;
    plat::SleepMs(100);
    s->Finish();
    return 0;
}

void SetLimits(int maxUnbound, int unboundTimeoutMs) {
    std::lock_guard<std::mutex> g(g_lock);
    // Stored for later starts and passed to a running control under one lock, so an Init cannot
    // slip in between and miss the new values.
    g_maxUnbound = maxUnbound;
    g_unboundTimeoutMs = unboundTimeoutMs;
    if (g_ctrl) g_ctrl->SetUnboundLimits(maxUnbound, unboundTimeoutMs);
}

// Needs no started library. Init itself writes to the log, so the folder must be set before it if
// those lines are to land there.
void SetLogDir(const char* dir) { SetMsrpLogDir(dir ? dir : ""); }

int ListenPort() {
    std::shared_ptr<MsrpCtrl> ctrl = Current();
    return ctrl ? ctrl->Port() : 0;
}

}  // namespace msrp
