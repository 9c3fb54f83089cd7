#include "HttpMessage.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Interim answers skipped before the final one, at most.
constexpr int kMaxInterim = 205;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// RFC 9110 §5.6.2 tchar.
bool IsTchar(unsigned char c) {
    return std::isalnum(c) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// Whether the bytes so far of a request's header block can still be a sound one (RFC 9112 §2.2,
// §3, §5): every judgement made on a part is also made on the whole, so the answer does not
// depend on how the bytes came in. block ends at or before the header's blank line.
bool RequestHeadSound(std::string_view block) {
    size_t lineStart = 0;
    bool firstLine = true;
    for (size_t i = 0; i < block.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(block[i]);
        if (c == '\n') return false;  // a bare LF (a CRLF's LF is passed below)
        if (c == '\r') {
            if (i + 1 == block.size()) break;
            if (block[i + 1] != '\n') return false;  // a bare CR
            const std::string_view line = block.substr(lineStart, i - lineStart);
            if (firstLine) {
                // method SP request-target SP HTTP-version, each part whole.
                const size_t sp1 = line.find(' ');
                const size_t sp2 = sp1 == line.npos ? line.npos : line.find(' ', sp1 + 1);
                if (sp1 == 0 || sp2 == line.npos || sp2 == sp1 + 1 || line.size() - sp2 - 1 != 8) return false;
                firstLine = false;
            } else if (line.empty()) {
                return true;  // the blank line: the block ends
            } else if (line.find(':') == line.npos) {
                return false;
            }
            lineStart = i + 2;
            ++i;
            continue;
        }
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
        const size_t col = i - lineStart;
        if (firstLine) {
            const std::string_view line = block.substr(lineStart, i + 1 - lineStart);
            const size_t sp1 = line.find(' ');
            if (c == '\t') return false;
            if (sp1 == line.npos || sp1 == col) {
                if (c != ' ' && !IsTchar(c)) return false;  // the method
                continue;
            }
            const size_t sp2 = line.find(' ', sp1 + 1);
            if (sp2 == line.npos || sp2 == col) continue;   // the target: any visible bytes
            const size_t v = col - sp2 - 1;                  // the version, "HTTP/d.d"
            static constexpr char kVersion[] = "HTTP/#.#";
            if (v >= 8 || (kVersion[v] == '#' ? !std::isdigit(c) : c != static_cast<unsigned char>(kVersion[v])))
                return false;
        } else {
            if (col == 0 && (c == ' ' || c == '\t')) return false;  // obs-fold
            const std::string_view line = block.substr(lineStart, i - lineStart);
            if (line.find(':') == line.npos && c != ':' && !IsTchar(c)) return false;  // field-name
            if (col == 0 && c == ':') return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string_view> HttpHeaderValue(std::string_view head, std::string_view name) {
    size_t pos = head.find('\n');
    while (pos != std::string_view::npos && pos + 1 < head.size()) {
        size_t start = pos + 1;
        size_t end = head.find('\n', start);
        std::string_view line = head.substr(start, end == std::string_view::npos ? head.npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos && EqualNoCase(Trim(line.substr(0, colon)), name))
            return Trim(line.substr(colon + 1));
        pos = end;
    }
    return std::nullopt;
}

int HttpHeaderCount(std::string_view head, std::string_view name) {
    int n = 0;
    size_t pos = head.find('\n');
    while (pos != std::string_view::npos && pos + 1 < head.size()) {
        size_t end = head.find('\n', pos + 1);
        std::string_view line = head.substr(pos + 1, end == std::string_view::npos ? head.npos : end - pos - 1);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos && EqualNoCase(Trim(line.substr(0, colon)), name)) ++n;
        pos = end;
    }
    return n;
}

bool HttpContainsNoCase(std::string_view text, std::string_view word) {
    if (word.empty()) return true;
    for (size_t i = 0; i + word.size() <= text.size(); ++i)
        if (EqualNoCase(text.substr(i, word.size()), word)) return true;
    return false;
}

int HttpStatusCode(std::string_view head) {
    if (head.substr(0, 5) != "HTTP/") return 0;
    size_t sp = head.find(' ');
    if (sp == std::string_view::npos || sp + 4 > head.size()) return 0;
    int code = 0;
    for (size_t i = sp + 1; i < sp + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(head[i]))) return 0;
        code = code * 10 + (head[i] - '0');
    }
    return code;
}

HttpMessageReader::HttpMessageReader(Kind kind, size_t maxBody) : kind_(kind), maxBody_(maxBody) {}

int HttpMessageReader::Feed(const char* data, size_t count) {
    if (status_ != kMore || count == 0) return status_;
    any_ = true;
    status_ = headerDone_ ? BodyBytes(data, count) : HeaderBytes(data, count);
    return status_;
}

int HttpMessageReader::Finish() {
    if (status_ != kMore) return status_;
    if (!headerDone_) status_ = any_ ? kBadHeader : kNothing;
    else if (kind_ == Kind::Request && (mode_ == Mode::Length || mode_ == Mode::Chunked)) status_ = kIncomplete;
    else status_ = kDone;
    return status_;
}

int HttpMessageReader::HeaderBytes(const char* data, size_t count) {
    size_t from = pending_.size() >= 3 ? pending_.size() - 3 : 0;
    pending_.append(data, count);
    for (;;) {
        size_t e = pending_.find("\r\n\r\n", from);
        if (kind_ == Kind::Request) {
            const size_t end = std::min(e == std::string::npos ? pending_.size() : e + 4, kHttpMaxHead);
            if (!RequestHeadSound(std::string_view(pending_).substr(0, end))) return kMalformed;
        }
        const int tooLarge = kind_ == Kind::Request ? kHeadTooLarge : kBadHeader;
        if (e == std::string::npos) return pending_.size() >= kHttpMaxHead ? tooLarge : kMore;
        if (e + 4 > kHttpMaxHead) return tooLarge;
        std::string block = pending_.substr(0, e + 4);
        int code = HttpStatusCode(block);
        if (kind_ != Kind::Request && code >= 100 && code < 200) {
            // An interim answer ("100 Continue"): dropped, the final one follows.
            if (++interim_ > kMaxInterim) return kBadHeader;
            pending_.erase(0, e + 4);
            from = 0;
            continue;
        }
        header_ = std::move(block);
        headerDone_ = true;
        std::string rest = pending_.substr(e + 4);
        pending_.clear();
        pending_.shrink_to_fit();
        return StartBody(rest.data(), rest.size());
    }
}

int HttpMessageReader::StartBody(const char* data, size_t count) {
    int code = HttpStatusCode(header_);
    if (kind_ == Kind::HeadResponse || code == 204 || code == 304) {
        mode_ = Mode::None;
        return kDone;
    }
    auto te = HttpHeaderValue(header_, "Transfer-Encoding");
    auto cl = HttpHeaderValue(header_, "Content-Length");
    if (kind_ == Kind::Request && !RequestLengthSound(te, cl)) return kBadLength;
    if (te && HttpContainsNoCase(*te, "chunked")) {
        mode_ = Mode::Chunked;
        chunks_.emplace(maxBody_);
    } else if (cl) {
        uint64_t n = 0;
        for (char c : *cl) {
            if (!std::isdigit(static_cast<unsigned char>(c))) break;
            n = n * 10 + uint64_t(c - '0');
            if (n > maxBody_) return kTooLarge;
        }
        mode_ = Mode::Length;
        left_ = n;
        if (n == 0) return kDone;
    } else if (kind_ == Kind::Request) {
        mode_ = Mode::None;
        return kDone;
    } else {
        mode_ = Mode::Close;
    }
    return count ? BodyBytes(data, count) : kMore;
}

// A request's body must have one unambiguous end: a single length of digits or a transfer
// coding that ends in chunked, never both; otherwise where it ends is a guess.
bool HttpMessageReader::RequestLengthSound(const std::optional<std::string_view>& te,
                                           const std::optional<std::string_view>& cl) const {
    if (HttpHeaderCount(header_, "Content-Length") > 1 || HttpHeaderCount(header_, "Transfer-Encoding") > 1) return false;
    if (te && cl) return false;
    if (te) {
        std::string_view v = *te;
        size_t comma = v.rfind(',');
        if (comma != std::string_view::npos) v = Trim(v.substr(comma + 1));
        return EqualNoCase(v, "chunked");
    }
    if (cl) return !cl->empty() && std::all_of(cl->begin(), cl->end(), [](char c) { return c >= '0' && c <= '9'; });
    return true;
}

int HttpMessageReader::BodyBytes(const char* data, size_t count) {
    switch (mode_) {
    case Mode::Length: {
        // Bytes past the announced length are dropped.
        size_t n = size_t(std::min<uint64_t>(left_, count));
        body_.append(data, n);
        left_ -= n;
        return left_ == 0 ? kDone : kMore;
    }
    case Mode::Chunked: {
        int r = chunks_->Feed(data, count);
        return r == -2 ? kDone : r < 0 ? kBadChunk : kMore;
    }
    case Mode::Close:
        if (count > maxBody_ - std::min(maxBody_, body_.size())) {
            body_.clear();  // refused whole, however it came in
            return kTooLarge;
        }
        body_.append(data, count);
        return kMore;
    default:
        return kDone;
    }
}
