// A flow's standard output: the target of "Print(".
#pragma once
#include <cstdio>
#include <string>

class TStdOut {
public:
    TStdOut() = default;
    ~TStdOut() { Close(); }
    TStdOut(const TStdOut&) = delete;
    TStdOut& operator=(const TStdOut&) = delete;

    // Empty name: the console (returns 2); otherwise the file is created or truncated: 0, or -1.
    int Open(const std::string& name);
    bool IsOpen() const { return mode_ == 2 || (mode_ == 1 && fd_ >= 0); }
    // Console: "line : text\n"; file: the text alone. 0 written, -1 not open.
    int Print(int line, const std::string& text);
    void Close();
    int Mode() const { return mode_; }

private:
    // A file is written through its descriptor, unbuffered: every print reaches the file at
    // once, and a line keeps no stream buffer.
    int mode_ = 0;   // 0 closed, 1 file, 2 console
    int fd_ = -1;
};
