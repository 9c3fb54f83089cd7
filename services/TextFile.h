// One file a flow opened by handle ("FileOpen("): a stdio stream with one position for reading
// and writing, in text mode (CR LF read as LF, LF written as CR LF) unless the mode says "b".
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

class TextFile {
public:
    // The longest line a line read returns (an 8192-byte line buffer).
    static constexpr int kMaxLine = 8191;

    // Mode letters anywhere in the text: "r" read, "w" write from empty (created), "a" append
    // (created; a "+" beside it is ignored), "+" without "a" read and write, "b" binary. Null
    // for a mode without "r", "w", "a" or "+", or a file that cannot be opened. path is the
    // file system's name (through the file-name helper).
    static std::unique_ptr<TextFile> Open(const std::string& path, std::string_view mode);
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // Up to count bytes (count 0 or less: the rest of the file, at most the text cap) into out;
    // the number of bytes stored.
    int Read(int64_t count, std::string& out);
    // One line without its line end (cut at its first CR or LF): its length, or -1 at the end of
    // the file or for a line of kMaxLine bytes or more (out empty).
    int ReadLine(std::string& out);
    // Moves the position to byte pos from the start and clears the end state.
    void Seek(int64_t pos);
    // 0 written; -1 when the write failed, or when a read had met the end of the file: that
    // state is then cleared and the bytes are not written.
    int Write(std::string_view bytes, bool flush);
    bool Ended() const { return ended_; }

private:
    TextFile(FILE* f, bool text) : f_(f), text_(text) {}
    void PrepareRead();
    FILE* f_;
    bool text_;
    bool ended_ = false;
    enum class Last { None, Read, Write } last_ = Last::None;
};
