// Exported entry points of libHbrMsrpApi.so.
#include "HbrMsrpApi.h"

#include "LogFamily.h"
#include "MsrpApi.h"

// The library needs nothing at load time.

HBR_MSRP_API int HbrMsrpInit(int passive, const char* localIp, int port, const char* saveDir,
                             int workers) {
    // Only the first call takes effect while the library is started; other settings need
    // HbrMsrpClose first.
    return msrp::Init(passive, localIp, port, saveDir, workers);
}

HBR_MSRP_API void HbrMsrpClose(void) { msrp::Close(); }

// On success the send thread already runs. The caller carries the offer to the peer, passes the
// answer to HbrMsrpProcAnswer and releases the handle with HbrMsrpFileEnd.
HBR_MSRP_API int HbrMsrpFileSend(const char* path, char* fileName, int fileNameCap,
                                 char* transferIdOut, int transferIdCap, int* fileSizeOut,
                                 char* sdpOfferOut, int sdpOfferCap) {
    return msrp::FileSend(path, fileName, fileNameCap, transferIdOut, transferIdCap, fileSizeOut,
                          sdpOfferOut, sdpOfferCap);
}

// Only prepares the session; the caller returns the answer to the peer and calls
// HbrMsrpFileRecvStart to let bytes in.
HBR_MSRP_API int HbrMsrpFileRecv(int passive, const char* sdpOffer, int nameById,
                                 char* savePathOut, int savePathCap, char* fileNameOut,
                                 int fileNameCap, char* transferIdOut, int transferIdCap,
                                 int* fileSizeOut, char* sdpAnswerOut, int sdpAnswerCap) {
    return msrp::FileRecv(passive, sdpOffer, nameById, savePathOut, savePathCap, fileNameOut,
                          fileNameCap, transferIdOut, transferIdCap, fileSizeOut, sdpAnswerOut,
                          sdpAnswerCap);
}

HBR_MSRP_API int HbrMsrpFileRecvStart(int session, const char* saveName) {
    return msrp::FileRecvStart(session, saveName);
}

HBR_MSRP_API int HbrMsrpProcAnswer(const char* sdpAnswer) { return msrp::ProcAnswer(sdpAnswer); }

HBR_MSRP_API int HbrMsrpFileCheck(int session, int* bytesDone, int* fileSize) {
    return msrp::FileCheck(session, bytesDone, fileSize);
}

// Blocks the caller for at least 100 ms when the handle is known, so it does not belong on a
// thread that must not wait.
HBR_MSRP_API int HbrMsrpFileEnd(int session) { return msrp::FileEnd(session); }

HBR_MSRP_API void HbrMsrpSetLimits(int maxUnbound, int unboundTimeoutMs) {
    msrp::SetLimits(maxUnbound, unboundTimeoutMs);
}

HBR_MSRP_API void HbrMsrpSetLogDir(const char* dir) { msrp::SetLogDir(dir); }

HBR_MSRP_API int HbrMsrpSetLogKeepFiles(int count) {
    // The count goes straight to the log settings, so it can be set before HbrMsrpInit. It is read
    // back because the stored value may be limited: asking for 5000 returns 1000.
    SetLogKeepFiles(count);
    return LogKeepFiles();
}
