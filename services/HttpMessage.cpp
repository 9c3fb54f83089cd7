#include "HttpMessage.h"

#include "HttpToken.h"

#include <algorithm>
#include <cctype>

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

// Whether the bytes so far of a request's header block can still be a sound one (RFC 9112 §2.2,
// §3, §5): kMore while they can, else kMalformed or kVersion for the first fault. Every
// judgement made on a part is also made on the whole, so the answer does not depend on how the
// bytes came in. block ends at or before the header's blank line.
int RequestHeadCheck(std::string_view block) {
    constexpr int kSound = HttpMessageReader::kMore, kBad = HttpMessageReader::kMalformed;
    size_t lineStart = 0;
    bool firstLine = true;
    for (size_t i = 0; i < block.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(block[i]);
        if (c == '\n') return kBad;  // a bare LF (a CRLF's LF is passed below)
        if (c == '\r') {
            if (i + 1 == block.size()) break;
            if (block[i + 1] != '\n') return kBad;  // a bare CR
            const std::string_view line = block.substr(lineStart, i - lineStart);
            if (firstLine) {
                // method SP request-target SP HTTP-version, each part whole.
                const size_t sp1 = line.find(' ');
                const size_t sp2 = sp1 == line.npos ? line.npos : line.find(' ', sp1 + 1);
                if (sp1 == 0 || sp2 == line.npos || sp2 == sp1 + 1 || line.size() - sp2 - 1 != 8) return kBad;
                // RFC 9110 §6.2: a server may refuse a major version it does not serve (505);
                // a higher minor version of 1 (HTTP/1.2) is read as the highest it serves, 1.1.
                if (line[sp2 + 6] != '1') return HttpMessageReader::kVersion;
                firstLine = false;
            } else if (line.empty()) {
                return kSound;  // the blank line: the block ends
            } else if (line.find(':') == line.npos) {
                return kBad;
            }
            lineStart = i + 2;
            ++i;
            continue;
        }
        if ((c < 0x20 && c != '\t') || c == 0x7F) return kBad;
        const size_t col = i - lineStart;
        if (firstLine) {
            const std::string_view line = block.substr(lineStart, i + 1 - lineStart);
            const size_t sp1 = line.find(' ');
            if (c == '\t') return kBad;
            if (sp1 == line.npos || sp1 == col) {
                if (c != ' ' && !IsHttpTchar(c)) return kBad;  // the method
                continue;
            }
            const size_t sp2 = line.find(' ', sp1 + 1);
            if (sp2 == line.npos || sp2 == col) continue;   // the target: any visible bytes
            const size_t v = col - sp2 - 1;                  // the version, "HTTP/d.d"
            static constexpr char kVersionForm[] = "HTTP/#.#";
            if (v >= 8 ||
                (kVersionForm[v] == '#' ? !std::isdigit(c) : c != static_cast<unsigned char>(kVersionForm[v])))
                return kBad;
        } else {
            if (col == 0 && (c == ' ' || c == '\t')) return kBad;  // obs-fold
            const std::string_view line = block.substr(lineStart, i - lineStart);
            if (line.find(':') == line.npos && c != ':' && !IsHttpTchar(c)) return kBad;  // field-name
            if (col == 0 && c == ':') return kBad;
        }
    }
    return kSound;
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
    if (kind_ == Kind::Request && !lineStarted_) {
        // RFC 9112 §2.2: a server SHOULD ignore at least one empty line (CRLF) received before
        // the request-line. Every such line is dropped; their bytes still count toward the
        // header's limit, so a stream of them ends like an endless header.
        size_t n = 0;
        while (pending_.compare(n, 2, "\r\n") == 0) n += 2;
        if (n > 0) {
            pending_.erase(0, n);
            skipped_ += n;
            from = 0;
        }
        lineStarted_ = !pending_.empty() && pending_ != "\r";
    }
    const size_t maxHead = kHttpMaxHead - std::min(skipped_, kHttpMaxHead);
    for (;;) {
        size_t e = pending_.find("\r\n\r\n", from);
        if (kind_ == Kind::Request) {
            const size_t end = std::min(e == std::string::npos ? pending_.size() : e + 4, maxHead);
            if (const int r = RequestHeadCheck(std::string_view(pending_).substr(0, end)); r != kMore) return r;
        }
        const int tooLarge = kind_ == Kind::Request ? kHeadTooLarge : kBadHeader;
        if (e == std::string::npos) return pending_.size() + skipped_ >= kHttpMaxHead ? tooLarge : kMore;
        if (e + 4 > maxHead) return tooLarge;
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
    if (kind_ == Kind::Request)
        if (const int r = RequestFraming(te, cl); r != kMore) return r;
    if (te && HttpContainsNoCase(*te, "chunked")) {
        mode_ = Mode::Chunked;
        chunks_.emplace(maxBody_, kind_ == Kind::Request);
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
// coding that ends in chunked, never both; otherwise where it ends is a guess (RFC 9112 §6.3:
// 400 and close, kBadLength). A body so framed but also coded otherwise (gzip, chunked) could
// only reach the flow still coded: RFC 9112 §6.1, a server that receives a transfer coding it
// does not understand should answer 501 (kUnknownCoding). kMore when the framing is sound.
int HttpMessageReader::RequestFraming(const std::optional<std::string_view>& te,
                                      const std::optional<std::string_view>& cl) const {
    if (HttpHeaderCount(header_, "Content-Length") > 1 || HttpHeaderCount(header_, "Transfer-Encoding") > 1)
        return kBadLength;
    if (te && cl) return kBadLength;
    if (te) {
        // RFC 9112 §6.1: chunked is applied once and last. Empty elements of the list are
        // passed over (RFC 9110 §5.6.1).
        int chunked = 0, others = 0;
        bool last = false;
        std::string_view rest = *te;
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            const std::string_view coding = Trim(rest.substr(0, comma));
            rest = comma == rest.npos ? std::string_view() : rest.substr(comma + 1);
            if (coding.empty()) continue;
            last = EqualNoCase(coding, "chunked");
            chunked += last ? 1 : 0;
            others += last ? 0 : 1;
        }
        if (chunked != 1 || !last) return kBadLength;
        return others ? kUnknownCoding : kMore;
    }
    if (cl && (cl->empty() || !std::all_of(cl->begin(), cl->end(), [](char c) { return c >= '0' && c <= '9'; })))
        return kBadLength;
    return kMore;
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
