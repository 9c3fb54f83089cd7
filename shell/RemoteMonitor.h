// The remote monitor server: monitor programs connect over TCP, send 5-byte requests and get
// back every cell that changed since their last answer (text and colours) and the counts line.
// Each client has its own table of changed cells. A listening thread accepts clients and a
// serving thread answers them; both stop before the clients and the lock are freed.
//
// Only peers of the allow-list may connect; any other connection is closed at once after the
// accept and never counts against the client limit. Without a list, only the listening
// address's own host may (the listening address itself, or for every address 0.0.0.0 the local
// address the connection reached).
//
// A connection counts as a monitor once it sent a well-formed request: five bytes and nothing
// after them until its answer. Its first one makes it the connection of its peer address (a
// reconnecting monitor replaces its old connection). A connection that sends no well-formed
// request within a few seconds, a monitor that stops asking for a long while and one that sends
// anything else are closed. When the client limit is full, a new connection takes the place of
// the oldest idle one (no request yet, or none for a while); with none idle it is closed at once.
//
// Answer: int32 length of what follows, int16 line count, then per dirty cell {int16 line,
// uint8 cell, uint8 fg, uint8 bg, text (at most 40 bytes) and a 0 byte}, then the end record
// {0xFFFF, 255, 0, 0, status text and a 0 byte}; integers little-endian.
#pragma once
#include "AddrAllow.h"
#include "LineMonitor.h"
#include "Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TagRemoteCtrl;

class TagRemoteConn {
public:
    TagRemoteConn(int sock, std::string ip, const TagMonitor& mon);
    ~TagRemoteConn();
    TagRemoteConn(const TagRemoteConn&) = delete;
    TagRemoteConn& operator=(const TagRemoteConn&) = delete;

    // True once a whole 5-byte request arrived (a request split over several reads is
    // collected); a failed or closed socket, or bytes past the request, clear the alive flag.
    bool ReadRequest();
    // Builds and sends one answer: 0 sent, -2 the send failed (alive cleared).
    int SendSnapshot(TagRemoteCtrl& server);

    const int sock;
    const std::string ip;
    std::atomic<bool> alive{true};
    const int64_t since;                  // accepted (NowMs)
    std::atomic<int64_t> lastRequest{0};  // the last well-formed request (NowMs), 0 none yet

private:
    friend class TagRemoteCtrl;
    struct Entry {
        bool dirty;
        uint8_t fg, bg;
    };
    std::vector<Entry> cells_;  // lines × 8, guarded by the server's lock
    int lines_;
    int got_ = 0;               // bytes of the request collected so far
};

class TagRemoteCtrl : public CellListener {
public:
    // Answers stop adding cells once they pass this size.
    static constexpr size_t kAnswerLimit = 24999;
    static constexpr size_t kStatusMax = 512;
    // Connection time-outs in ms: no well-formed request since the accept; no request for this
    // long from a monitor; quiet for this long makes a monitor give way to a new connection.
    struct Timeouts {
        int firstRequestMs = 5000;
        int idleMs = 60000;
        int evictAfterMs = 10000;
    };

    // Listens on bindIp:port when maxConn is above 0 (port 0 takes a free port); showCount is
    // told the number of clients from the server's threads. allow: the allow-list (AddrAllow's
    // form), empty for the listening host only; a list that does not parse keeps the server off.
    TagRemoteCtrl(TagMonitor& mon, int port, int maxConn, const std::string& bindIp,
                  std::function<void(int)> showCount, const std::string& allow = {});
    ~TagRemoteCtrl() override;
    TagRemoteCtrl(const TagRemoteCtrl&) = delete;
    TagRemoteCtrl& operator=(const TagRemoteCtrl&) = delete;

    bool Running() const { return listenSock_ >= 0; }
    int Port() const { return port_; }
    void SetTimeouts(const Timeouts& t);
    void SetStatusText(const std::string& text);
    std::string StatusText() const;
    void MarkCell(int line, int cell, int fg, int bg) override;
    // 0 accepted, -1 refused (the caller closes the socket).
    int AddClient(int sock);
    void DropClient(int sock);
    // Drops every client from ip except keepSock.
    void DropClientByIp(const std::string& ip, int keepSock = -1);
    int ClientCount() const;
    // Whether a connection from peerIp that reached localIp may be served.
    bool Allowed(const std::string& peerIp, const std::string& localIp) const;

private:
    friend class TagRemoteConn;
    void ListenLoop();
    void ServeLoop();
    void ShowCount();
    // The reason to close c now, or null.
    const char* Expired(const TagRemoteConn& c, int64_t now) const;

    TagMonitor& mon_;
    int port_;
    const int maxConn_;
    std::function<void(int)> showCount_;
    std::string bindIp_;
    AddrAllow allow_;  // empty: the listening host only
    mutable std::mutex lock_;
    std::string status_;
    Timeouts timeouts_;
    std::map<int, std::shared_ptr<TagRemoteConn>> clients_;
    std::atomic<bool> stop_{false};
    int listenSock_ = -1;
    plat::Thread listenThread_, serveThread_;
};
