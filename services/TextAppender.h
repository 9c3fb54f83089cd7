// The process-wide appender behind "TextFileAppend(": each named file stays open while lines
// keep coming, so a log that many lines write costs one write and a flush per line; a file
// without a write for kIdleSeconds is closed by the sweep that follows every append.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class TextAppender {
public:
    static constexpr int64_t kIdleSeconds = 601;

    // Appends one line to the file of that path (the exact text names the record; the file
    // system's name comes from the file-name helper). mode 0: the text alone; 1 or negative: the
    // text and a line end; 2: a time prefix first; 3 or more: a time and line-number prefix.
    // 0, or -1 when the file could not be opened (tried again once the sweep dropped the path)
    // or the write failed.
    int Append(const std::string& path, int lineNo, std::string_view text, int mode);
    // 0 closed, -1 the path was not open.
    int Close(const std::string& path);
    // Closes every file idle for kIdleSeconds or more that no append is using; how many.
    int CloseIdle();
    size_t OpenCount();

private:
    struct Record;
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<Record>> files_;
};

TextAppender& Appender();

// "%d-%02d-%02d %02d:%02d:%02d.%03d : " (mode 2) or with " [line]" before the colon (mode 3+);
// empty for other modes.
std::string AppendPrefix(int mode, int lineNo);
