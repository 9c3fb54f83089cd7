// The decoder of a chunked HTTP body: takes the bytes as they arrive, in pieces of any size,
// and collects the data of the chunks. Answers are read leniently (the size as scanf's "%x"
// reads it, the CR LF after a chunk's data taken as it comes); requests strictly by RFC 9112
// §7.1, so that a request's end is never a guess.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class ChunkDecoder {
public:
    // maxBody: the most data bytes a peer may announce in all (larger gives -1). strict: the
    // size is hexadecimal digits only, an extension follows a ';' in its own syntax, and every
    // line and every chunk's data end in CR LF (a bare LF or CR is refused where it stands).
    ChunkDecoder(size_t maxBody, bool strict);

    // 0 all taken, more wanted; -2 the last chunk (size 0) was reached, later bytes (the
    // trailer) are not read; -1 a bad size line (longer than 8 characters, no hexadecimal
    // number, or in strict mode anything RFC 9112 refuses) or a body past maxBody. Once it
    // returned -1 or -2 it keeps returning that.
    int Feed(const char* data, size_t count);

    // The data of every chunk so far, the one still being filled included.
    std::string& Body() { return body_; }
    bool Done() const { return state_ == State::Done; }

private:
    enum class State : uint8_t { Size, Data, DataEnd, Done, Bad };
    int SizeLineEnded();
    bool SizeLineSound() const;
    int Refuse();
    size_t maxBody_;
    bool strict_;
    std::string body_;
    std::string line_;       // the size line so far
    uint64_t left_ = 0;      // data bytes of the current chunk still to come
    int endLeft_ = 0;        // bytes of the chunk's closing CR LF still to skip
    State state_ = State::Size;
};
