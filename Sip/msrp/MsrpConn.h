// One TCP connection of the library, accepted by the listener or made by an active session. A
// worker receives into its buffer; whoever owns it (the worker before binding, the session's
// thread after) parses messages from the front. The buffer takes memory from the first byte
// received, as much as the bytes held at most have needed: a silent connection holds none.
#pragma once
#include "MsrpMessage.h"
#include "MsrpPageBuffer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace msrp {

class MsrpWorker;

class MsrpConn {
public:
    static constexpr size_t kBufferSize = 81920;  // holds at most kBufferSize - 1 bytes
    static constexpr size_t kReadSize = 4096;
    static constexpr size_t kFirstBuffer = 2 * kReadSize;  // grown by doubling up to kBufferSize

    explicit MsrpConn(int fd);
    ~MsrpConn();
    MsrpConn(const MsrpConn&) = delete;
    MsrpConn& operator=(const MsrpConn&) = delete;

    int Socket() const { return fd_; }

    // Appends received bytes; false (bytes dropped, connection broken) when they do not fit.
    bool Append(const char* data, size_t n);

    // Parses one message from the front of the buffer (see ParseMsrpMessage). A complete message
    // is logged and taken out; with last2xx given, a 2xx response's transaction id goes there.
    char GetData(MsrpMessage& msg, std::string* last2xx);

    // Sends bytes while keepGoing holds; marks the connection broken when not all went out.
    int Send(const std::string& bytes, const std::function<bool()>& keepGoing, int deadlineMs = 0);
    int Send(const char* data, size_t n, const std::function<bool()>& keepGoing, int deadlineMs = 0);

    size_t Held();
    // Free bytes in the buffer: a reader takes no more from the socket (the rest waits there).
    size_t Room();
    // The buffer is full and its parser found no complete message in it: nothing will ever
    // make room, the connection is marked broken (logged). True when so.
    bool BreakWhenStuck();

    std::atomic<bool> broken{false};
    std::atomic<bool> bound{false};
    std::atomic<MsrpWorker*> worker{nullptr};  // set once by the hand-off

    // Set by the listener before the hand-off, read by the worker: an accepted connection counts
    // as unbound from acceptedAtMs until it is bound or dropped.
    bool counted = false;
    int64_t acceptedAtMs = 0;
    std::string peer;  // "ip:port" of an accepted connection

private:
    int fd_;
    std::mutex lock_;  // buffer_, length_, parsedAt_
    MsrpPageBuffer buffer_;  // no pages until the first byte
    size_t length_ = 0;
    size_t parsedAt_ = 0;  // length at the last parse that found no complete message
    std::mutex sendLock_;
};

}  // namespace msrp
