#include "StdOut.h"

#include "FileName.h"
#include "ProgramLog.h"

int TStdOut::Open(const std::string& name) {
    Close();
    if (name.empty()) {
        mode_ = 2;
        return 2;
    }
    file_ = std::fopen(plat::ResolvePath(name).c_str(), "wb");
    mode_ = 1;
    return file_ ? 0 : -1;
}

int TStdOut::Print(int line, const std::string& text) {
    if (mode_ == 2) {
        std::fprintf(stdout, "%d : ", line);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        return 0;
    }
    if (mode_ == 1 && file_) {
        std::fwrite(text.data(), 1, text.size(), file_);
        std::fflush(file_);
        return 0;
    }
    LogMsg2("TStdOut::Print() Err: not open.");
    return -1;
}

void TStdOut::Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    mode_ = 0;
}
