#include "WavWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace media {
namespace {

void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

bool WriteAll(int fd, const uint8_t* p, size_t n, off_t at, bool positioned) {
    while (n > 0) {
        const ssize_t w = positioned ? ::pwrite(fd, p, n, at) : ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
        at += w;
    }
    return true;
}

}  // namespace

std::array<uint8_t, kWavHeaderBytes> AlawWavHeader(uint32_t total) {
    std::array<uint8_t, kWavHeaderBytes> h{};
    std::memcpy(&h[0], "RIFF", 4);
    Put32(&h[4], total + 36);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    Put32(&h[16], 16);
    Put16(&h[20], 6);     // A-law
    Put16(&h[22], 1);     // channels
    Put32(&h[24], 8000);  // samples per second
    Put32(&h[28], 8000);  // bytes per second
    Put16(&h[32], 1);     // block align
    Put16(&h[34], 8);     // bits per sample
    std::memcpy(&h[36], "data", 4);
    Put32(&h[40], total);
    return h;
}

WavAlawFile::~WavAlawFile() { Close(); }

bool WavAlawFile::Create(const std::string& path) {
    Close();
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    error_ = 0;
    if (::lseek(fd_, kWavHeaderBytes, SEEK_SET) < 0 || WriteHeader(0) != 0) {
        error_ = errno;
        Close();
        return false;
    }
    return true;
}

int WavAlawFile::WriteHeader(uint32_t total) {
    if (fd_ < 0) return -10;
    const auto h = AlawWavHeader(total);
    return WriteAll(fd_, h.data(), h.size(), 0, true) ? 0 : -1;
}

bool WavAlawFile::Append(const uint8_t* bytes, size_t n) {
    if (fd_ < 0) return false;
    return WriteAll(fd_, bytes, n, 0, false);
}

void WavAlawFile::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace media
