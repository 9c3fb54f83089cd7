#include "MsrpConn.h"

#include "MsrpLog.h"
#include "MsrpSocket.h"

#include <cstring>

namespace msrp {

MsrpConn::MsrpConn(int fd) : fd_(fd) {}

MsrpConn::~MsrpConn() { CloseSocket(fd_); }

bool MsrpConn::Append(const char* data, size_t n) {
    std::lock_guard<std::mutex> g(lock_);
    if (length_ + n > kBufferSize - 1) {
        broken = true;
        WriteMsrpLog("Buffer Overflow, size=%d, len=%d", static_cast<int>(length_),
                     static_cast<int>(n));
        return false;
    }
    if (n == 0) return true;
    if (length_ + n + 1 > buffer_.Size()) {
        size_t size = buffer_.Size() == 0 ? kFirstBuffer : buffer_.Size();
        while (size < length_ + n + 1) size *= 2;
        if (!buffer_.Reserve(size < kBufferSize ? size : kBufferSize)) {
            broken = true;
            WriteMsrpLog("no memory for %d received bytes, size=%d", static_cast<int>(n),
                         static_cast<int>(length_));
            return false;
        }
    }
    char* buf = buffer_.Data();
    std::memcpy(buf + length_, data, n);
    length_ += n;
    buf[length_] = 0;
    return true;
}

size_t MsrpConn::Held() {
    std::lock_guard<std::mutex> g(lock_);
    return length_;
}

size_t MsrpConn::Room() {
    std::lock_guard<std::mutex> g(lock_);
    return kBufferSize - 1 - length_;
}

bool MsrpConn::BreakWhenStuck() {
    std::lock_guard<std::mutex> g(lock_);
    if (length_ < kBufferSize - 1 || parsedAt_ != length_) return false;
    broken = true;
    WriteMsrpLog("Buffer Overflow, size=%d, no complete message", static_cast<int>(length_));
    return true;
}

char MsrpConn::GetData(MsrpMessage& msg, std::string* last2xx) {
    std::lock_guard<std::mutex> g(lock_);
    // Nothing new since the last incomplete parse: the answer cannot have changed.
    if (length_ < 10 || length_ == parsedAt_) return 0;
    size_t consumed = 0;
    char* buf = buffer_.Data();
    char flag = ParseMsrpMessage(buf, length_, msg, consumed);
    if (!msg.startLineOk) {
        // "Not an MSRP packet or bad data" (GBK)
        WriteMsrpLog("%s", "\xb2\xbb\xca\xc7MSRP\xb0\xfc\xbb\xf2\xca\xfd\xbe\xdd\xb4\xed\xce\xf3");
    }
    if (!flag) {
        parsedAt_ = length_;
        return 0;
    }
    WriteMsrpLog("GetData method='%s', fPath='%s', tPath='%s', len=%d", msg.method.c_str(),
                 msg.fromPath.c_str(), msg.toPath.c_str(), static_cast<int>(msg.bodyLen));
    if (last2xx && msg.status >= 200 && msg.status <= 299) *last2xx = msg.tid;
    size_t rest = length_ - consumed;
    WriteMsrpLog("rLen='%d', size='%d'", static_cast<int>(rest), static_cast<int>(length_));
    if (rest > 0) std::memmove(buf, buf + consumed, rest);
    buf[rest] = 0;
    length_ = rest;
    parsedAt_ = 0;
    return flag;
}

int MsrpConn::Send(const char* data, size_t n, const std::function<bool()>& keepGoing,
                   int deadlineMs) {
    std::lock_guard<std::mutex> g(sendLock_);
    if (broken) return -1;
    size_t sent = SendAll(fd_, data, n, keepGoing, deadlineMs);
    if (sent < n) {
        WriteMsrpLog("err send(%d)=%d", static_cast<int>(n), static_cast<int>(sent));
        broken = true;
    }
    return static_cast<int>(sent);
}

int MsrpConn::Send(const std::string& bytes, const std::function<bool()>& keepGoing,
                   int deadlineMs) {
    return Send(bytes.data(), bytes.size(), keepGoing, deadlineMs);
}

}  // namespace msrp
