// One file in one direction over one connection, with its own thread: a send session reads the
// file and sends it as SEND chunks, a receive session writes what arrives into a new file.
#pragma once
#include "MsrpMessage.h"
#include "Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace msrp {

class MsrpCtrl;
class MsrpConn;

enum SessionState {
    kStatePrepared = 0,
    kStateRunning = 1,
    kStateDone = 2,
    kStateStopped = -1,
    kStateNoConnection = -2,
    kStateNoFile = -3,
};

enum SessionKind { kKindNone = -1, kKindRecv = 0, kKindSend = 1 };

class MsrpSession {
public:
    static constexpr size_t kChunkSize = 5120;
    static constexpr int kPassiveWaitMs = 20000;
    static constexpr int kWait200Ms = 32000;

    explicit MsrpSession(MsrpCtrl& ctrl);
    ~MsrpSession();
    MsrpSession(const MsrpSession&) = delete;
    MsrpSession& operator=(const MsrpSession&) = delete;

    bool StartSendThread();
    // A non-empty saveName replaces the save path (the reserved file goes); false when the thread
    // already ran.
    bool StartRecvThreadWith(const char* saveName);
    // A receive session keeps the file created for it at `path` until its thread writes there;
    // a session that ends before removes it again.
    void ReserveFile(int fd);
    // Stops the thread, waits for it, and lets the connection and the file go. Idempotent.
    void Finish();

    // Binding by AUTH: 200 when the connection is now this session's; 403 when the session
    // already has a connection, has ended, or the AUTH comes from another path than the peer's.
    // onAccept runs (to answer the AUTH) before the connection becomes the session's.
    int Bind(const std::shared_ptr<MsrpConn>& conn, const std::string& fromPath,
             const std::function<void()>& onAccept);

    // The peer's SDP values; the port is stored last, and a waiting send thread goes on then.
    void SetPeer(const std::string& sdp, const std::string& path, const std::string& host,
                 int port);
    int PeerPort() const { return peerPort_; }
    std::string PeerPath();

    MsrpCtrl& ctrl;
    int handle = 0;
    int kind = kKindNone;
    bool passive = false;
    std::string path;       // file to send, or where the received file is written
    std::string fileName;   // announced (send) or offered (receive) name
    std::string mimeType;
    std::string fileDate;
    std::string transferId;
    std::string localSdp, localPath, localHost;
    int localPort = 0;
    std::atomic<int64_t> size{0};
    std::atomic<int64_t> position{1};  // 1-based position of the next byte
    std::atomic<int> state{kStatePrepared};
    std::atomic<bool> running{true};

private:
    bool KeepGoing() const;
    std::shared_ptr<MsrpConn> Conn();
    bool MakeConnection();
    bool WaitFor200(const std::string& tid);
    int SendAuth();
    int SendResponse(const MsrpMessage& req, int code, const char* reason);

    void SendThread();
    int64_t StartSendFile();
    int SendOneChunk();
    int SendChunk(const char* data, size_t n);

    void RecvThread();
    bool OpenRecvFile();
    int ProcRecvData();
    void DropReservedFile();

    std::mutex connLock_;  // conn_, finished_
    std::shared_ptr<MsrpConn> conn_;
    bool finished_ = false;

    std::mutex peerLock_;  // peerSdp_, peerPath_, peerHost_, peerKnown_
    std::string peerSdp_, peerPath_, peerHost_;
    bool peerKnown_ = false;
    std::atomic<int> peerPort_{0};

    // Used by the session's thread only.
    std::string messageId_;
    int chunkCounter_ = 0;
    std::string last2xx_;
    std::string lastSendTid_;
    MsrpMessage msg_;
    std::vector<char> readBuf_;
    int fileFd_ = -1;
    bool reserved_ = false;  // fileFd_ is the empty file created at preparation, still unused
    bool pathGiven_ = false; // the caller named the save path: that file is replaced

    std::mutex threadLock_;
    plat::Thread thread_;
    bool threadUsed_ = false;
};

}  // namespace msrp
