// The library's exported operations, behind the C entry points of HbrMsrpApi.cpp.
#pragma once

namespace msrp {

int Init(int passive, const char* localIp, int port, const char* saveDir, int workers);
void Close();
int FileSend(const char* path, char* fileName, int fileNameCap, char* transferIdOut,
             int transferIdCap, int* fileSizeOut, char* sdpOfferOut, int sdpOfferCap);
int FileRecv(int passive, const char* sdpOffer, int nameById, char* savePathOut, int savePathCap,
             char* fileNameOut, int fileNameCap, char* transferIdOut, int transferIdCap,
             int* fileSizeOut, char* sdpAnswerOut, int sdpAnswerCap);
int FileRecvStart(int session, const char* saveName);
int ProcAnswer(const char* sdpAnswer);
int FileCheck(int session, int* bytesDone, int* fileSize);
int FileEnd(int session);
void SetLimits(int maxUnbound, int unboundTimeoutMs);
void SetLogDir(const char* dir);

// The listening port of the started library (0 when not started); for tests and tools.
int ListenPort();

constexpr int kNotStarted = -100;

}  // namespace msrp
