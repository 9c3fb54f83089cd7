#include "HttpChunked.h"

#include <algorithm>

namespace {
// A size line holds at most 8 characters (the hexadecimal size and any extension).
constexpr size_t kMaxSizeLine = 8;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

ChunkDecoder::ChunkDecoder(size_t maxBody) : maxBody_(maxBody) {}

// The size line is complete (in line_, without its CR LF): read the size, scanf-style (blanks,
// an optional "0x", the digits; an extension after them is ignored).
int ChunkDecoder::SizeLineEnded() {
    size_t i = 0;
    while (i < line_.size() && (line_[i] == ' ' || line_[i] == '\t')) ++i;
    if (i + 1 < line_.size() && line_[i] == '0' && (line_[i + 1] == 'x' || line_[i + 1] == 'X') &&
        i + 2 < line_.size() && HexValue(line_[i + 2]) >= 0)
        i += 2;
    uint64_t size = 0;
    size_t digits = 0;
    for (; i < line_.size() && HexValue(line_[i]) >= 0; ++i, ++digits) size = size * 16 + uint64_t(HexValue(line_[i]));
    line_.clear();
    if (digits == 0) {
        state_ = State::Bad;
        return -1;
    }
    if (size == 0) {
        state_ = State::Done;
        return -2;
    }
    if (size > maxBody_ - std::min(maxBody_, body_.size())) {
        state_ = State::Bad;
        return -1;
    }
    left_ = size;
    state_ = State::Data;
    return 0;
}

int ChunkDecoder::Feed(const char* data, size_t count) {
    size_t i = 0;
    while (i < count) {
        switch (state_) {
        case State::Done: return -2;
        case State::Bad: return -1;
        case State::Size: {
            char c = data[i++];
            if (c == '\n' && !line_.empty() && line_.back() == '\r') {
                line_.pop_back();
                if (int r = SizeLineEnded(); r != 0) return r;
                break;
            }
            line_.push_back(c);
            // Room for the line's CR, not for a ninth character.
            if (line_.size() > kMaxSizeLine + (line_.back() == '\r' ? 1 : 0)) {
                state_ = State::Bad;
                return -1;
            }
            break;
        }
        case State::Data: {
            size_t n = size_t(std::min<uint64_t>(left_, count - i));
            body_.append(data + i, n);
            i += n;
            left_ -= n;
            if (left_ == 0) {
                state_ = State::DataEnd;
                endLeft_ = 2;
            }
            break;
        }
        case State::DataEnd:
            // The chunk's own CR LF, taken as it comes.
            ++i;
            if (--endLeft_ == 0) state_ = State::Size;
            break;
        }
    }
    return state_ == State::Done ? -2 : state_ == State::Bad ? -1 : 0;
}
