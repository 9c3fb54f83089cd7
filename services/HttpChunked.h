// The decoder of a chunked HTTP body: takes the bytes as they arrive, in pieces of any size,
// and collects the data of the chunks. Answers are read leniently (the size as scanf's "%x"
// reads it, the CR LF after a chunk's data taken as it comes, nothing read after the last
// chunk's size line); requests strictly by RFC 9112 §7.1, trailer section included, so that a
// request's end is never a guess.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The longest header block, and the longest trailer section of a chunked request, blank line
// included.
constexpr size_t kHttpMaxHead = 2047;

class ChunkDecoder {
public:
    // maxBody: the most data bytes a peer may announce in all (larger gives -1). strict: the
    // size is hexadecimal digits only, an extension follows a ';' in its own syntax, and every
    // line and every chunk's data end in CR LF (a bare LF or CR is refused where it stands).
    ChunkDecoder(size_t maxBody, bool strict);

    // 0 all taken, more wanted; -2 the body's end: leniently the last chunk's size line (size
    // 0), later bytes not read; strictly the empty line that ends the trailer section after it
    // (RFC 9112 §7.1.2: its field lines are read and dropped, bytes after the empty line are not
    // read); -1 a bad size line (longer than 8 characters, no hexadecimal number, or in strict
    // mode anything RFC 9112 refuses), a body past maxBody, or (strictly) a trailer line that is
    // no field line or a trailer section past kHttpMaxHead bytes. Once it returned -1 or -2 it
    // keeps returning that.
    int Feed(const char* data, size_t count);

    // The data of every chunk so far, the one still being filled included.
    std::string& Body() { return body_; }
    bool Done() const { return state_ == State::Done; }

private:
    enum class State : uint8_t { Size, Data, DataEnd, Trailer, Done, Bad };
    int SizeLineEnded();
    bool SizeLineSound() const;
    int TrailerByte(char c);
    int Refuse();
    size_t maxBody_;
    bool strict_;
    std::string body_;
    std::string line_;       // the size line so far
    size_t trailerBytes_ = 0;    // bytes of the trailer section so far
    bool trailerLine_ = false;   // the trailer line so far has a byte
    bool trailerValue_ = false;  // ... and its colon
    bool trailerCr_ = false;     // ... and ends in a CR
    uint64_t left_ = 0;      // data bytes of the current chunk still to come
    int endLeft_ = 0;        // bytes of the chunk's closing CR LF still to skip
    State state_ = State::Size;
};
