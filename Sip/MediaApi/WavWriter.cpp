#include "WavWriter.h"

#include "WavFile.h"

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace media {
namespace {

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
    const std::vector<uint8_t> v = wav::Header(wav::AlawFmt(), total, false);
    std::array<uint8_t, kWavHeaderBytes> h{};
    std::copy(v.begin(), v.end(), h.begin());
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
