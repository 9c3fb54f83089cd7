/*
 * Prints to the terminal with a line prefix or to a file as is, depending on the mode Open sets;
 * Close resets the mode, after which Print logs an error and returns -1.
 */
#include "StdOut.h"

#include "FileName.h"
#include "ProgramLog.h"
#include "TermText.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Writes all n bytes unless the file refuses them.
bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        // A signal may interrupt the write before any byte went out, so it is tried again.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}
}  // namespace

int TStdOut::Open(const std::string& name) {
    Close();
    if (name.empty()) {
        mode_ = 2;
        return 2;
    }
    fd_ = ::open(plat::ResolvePath(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // Mode 1 is set even when open fails; the negative fd_ then makes Print return -1.
    mode_ = 1;
    return fd_ >= 0 ? 0 : -1;
}

int TStdOut::Print(int line, const std::string& text) {
    if (mode_ == 2) {
        plat::WriteTerminal(stdout, std::to_string(line) + " : " + text + "\n");
        return 0;
    }
    if (mode_ == 1 && fd_ >= 0) {
        WriteAll(fd_, text.data(), text.size());
        return 0;
    }
    LogMsg2("TStdOut::Print() Err: not open.");
    return -1;
}

void TStdOut::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    mode_ = 0;
}
