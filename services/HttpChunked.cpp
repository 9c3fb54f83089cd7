#include "HttpChunked.h"

#include "HttpToken.h"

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

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A token from pos on (at least one character); false when there is none.
bool SkipToken(const std::string& s, size_t& pos) {
    const size_t from = pos;
    while (pos < s.size() && IsHttpTchar(static_cast<unsigned char>(s[pos]))) ++pos;
    return pos > from;
}

// A quoted-string from pos on (RFC 9110 §5.6.4), the opening quote at pos.
bool SkipQuoted(const std::string& s, size_t& pos) {
    for (++pos; pos < s.size(); ++pos) {
        const unsigned char c = static_cast<unsigned char>(s[pos]);
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\') {
            if (++pos == s.size()) return false;
            const unsigned char q = static_cast<unsigned char>(s[pos]);
            if ((q < 0x20 && q != '\t') || q == 0x7F) return false;
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            return false;
        }
    }
    return false;
}
}  // namespace

ChunkDecoder::ChunkDecoder(size_t maxBody, bool strict) : maxBody_(maxBody), strict_(strict) {}

int ChunkDecoder::Refuse() {
    state_ = State::Bad;
    return -1;
}

// RFC 9112 §7.1 and §7.1.1: chunk-size = 1*HEXDIG, then
// chunk-ext = *( BWS ";" BWS chunk-ext-name [ BWS "=" BWS chunk-ext-val ] ), where a name is a
// token and a value a token or a quoted-string. line_ holds the line without its CR LF.
bool ChunkDecoder::SizeLineSound() const {
    size_t pos = 0;
    while (pos < line_.size() && HexValue(line_[pos]) >= 0) ++pos;
    if (pos == 0) return false;
    while (pos < line_.size()) {
        while (pos < line_.size() && IsBlank(line_[pos])) ++pos;
        if (pos == line_.size() || line_[pos] != ';') return false;
        ++pos;
        while (pos < line_.size() && IsBlank(line_[pos])) ++pos;
        if (!SkipToken(line_, pos)) return false;
        size_t at = pos;
        while (at < line_.size() && IsBlank(line_[at])) ++at;
        if (at == line_.size() || line_[at] != '=') continue;
        pos = at + 1;
        while (pos < line_.size() && IsBlank(line_[pos])) ++pos;
        const bool quoted = pos < line_.size() && line_[pos] == '"';
        if (quoted ? !SkipQuoted(line_, pos) : !SkipToken(line_, pos)) return false;
    }
    return true;
}

// The size line is complete (in line_, without its CR LF): read the size. Leniently scanf-style
// (blanks, an optional "0x", the digits; an extension after them is ignored), strictly as
// SizeLineSound says.
int ChunkDecoder::SizeLineEnded() {
    size_t i = 0;
    if (strict_) {
        if (!SizeLineSound()) return Refuse();
    } else {
        while (i < line_.size() && IsBlank(line_[i])) ++i;
        if (i + 1 < line_.size() && line_[i] == '0' && (line_[i + 1] == 'x' || line_[i + 1] == 'X') &&
            i + 2 < line_.size() && HexValue(line_[i + 2]) >= 0)
            i += 2;
    }
    uint64_t size = 0;
    size_t digits = 0;
    for (; i < line_.size() && HexValue(line_[i]) >= 0; ++i, ++digits) size = size * 16 + uint64_t(HexValue(line_[i]));
    line_.clear();
    if (digits == 0) return Refuse();
    if (size == 0) {
        if (strict_) {
            state_ = State::Trailer;
            return 0;
        }
        state_ = State::Done;
        return -2;
    }
    if (size > maxBody_ - std::min(maxBody_, body_.size())) return Refuse();
    left_ = size;
    state_ = State::Data;
    return 0;
}

// RFC 9112 §7.1.2: trailer-section = *( field-line CRLF ), then the CRLF that ends the body.
// A field line is a token, ':' at once, and a value without control bytes but HTAB (§5; no
// obs-fold). The lines are checked as they come and dropped: the body keeps only the data.
int ChunkDecoder::TrailerByte(char c) {
    if (++trailerBytes_ > kHttpMaxHead) return Refuse();
    if (trailerCr_) {
        if (c != '\n') return Refuse();  // a bare CR
        trailerCr_ = false;
        if (!trailerLine_) {
            state_ = State::Done;  // the empty line: the body's end
            return -2;
        }
        if (!trailerValue_) return Refuse();  // a line without a colon
        trailerLine_ = trailerValue_ = false;
        return 0;
    }
    if (c == '\r') {
        trailerCr_ = true;
        return 0;
    }
    if (c == '\n') return Refuse();  // a bare LF
    const unsigned char u = static_cast<unsigned char>(c);
    if (trailerValue_) {
        if ((u < 0x20 && c != '\t') || u == 0x7F) return Refuse();
    } else if (c == ':') {
        if (!trailerLine_) return Refuse();  // no name
        trailerValue_ = true;
    } else if (!IsHttpTchar(u)) {
        return Refuse();  // the name is a token (a blank first is obs-fold, before the colon a fault)
    }
    trailerLine_ = true;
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
            const bool afterCr = !line_.empty() && line_.back() == '\r';
            if (c == '\n' && afterCr) {
                line_.pop_back();
                if (int r = SizeLineEnded(); r != 0) return r;
                break;
            }
            // RFC 9112 §2.2: a line ends in CR LF. A bare LF could be taken as a line's end, but
            // the header section refuses it, and so does the body of the same request; a bare CR
            // is refused (§2.2: invalid).
            if (strict_ && (c == '\n' || afterCr)) return Refuse();
            line_.push_back(c);
            // Room for the line's CR, not for a ninth character.
            if (line_.size() > kMaxSizeLine + (line_.back() == '\r' ? 1 : 0)) return Refuse();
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
        case State::Trailer:
            if (int r = TrailerByte(data[i++]); r != 0) return r;
            break;
        case State::DataEnd:
            // The chunk's own CR LF: taken as it comes, strictly only as CR LF (RFC 9112 §7.1).
            if (strict_ && data[i] != (endLeft_ == 2 ? '\r' : '\n')) return Refuse();
            ++i;
            if (--endLeft_ == 0) state_ = State::Size;
            break;
        }
    }
    return state_ == State::Done ? -2 : state_ == State::Bad ? -1 : 0;
}
