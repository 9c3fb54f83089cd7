// Reading HTTP/1.1 messages as their bytes arrive: the header block, interim answers, and the
// body by Content-Length, chunked coding or (answers only) the peer's close. Header names are
// compared without case; every size a peer announces is capped. A request's header block is
// held to RFC 9112: "method SP target SP HTTP/d.d" as its first line (empty lines before it
// ignored, major version 1), every line ended by CRLF, no control bytes, no folded lines and no
// blank before a field's colon; its chunked body is read strictly (ChunkDecoder), trailer
// section included, and a transfer coding other than chunked is refused. Answers (of the HTTP
// client's peers) may have blanks before the colon.
#pragma once
#include "HttpChunked.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The value of the first header line named name (without case), blanks trimmed; the first line
// of the block (request or status line) is no header.
std::optional<std::string_view> HttpHeaderValue(std::string_view head, std::string_view name);
// How many header lines are named name (without case).
int HttpHeaderCount(std::string_view head, std::string_view name);
// Whether text holds word, compared without case.
bool HttpContainsNoCase(std::string_view text, std::string_view word);
// The status code of a status line "HTTP/x.y NNN ...", or 0.
int HttpStatusCode(std::string_view head);

class HttpMessageReader {
public:
    enum class Kind : uint8_t {
        Response,      // an answer; without a length its body ends at the peer's close
        HeadResponse,  // the answer to a HEAD request: no body
        Request,       // a request: without a length it has no body
    };
    enum Status : int {
        kMore = 0,
        kDone = 1,
        kNothing = 2,          // Finish() before any byte arrived
        kBadHeader = -2,       // no blank line within kHttpMaxHead bytes, or the peer stopped
        kTooLarge = -3,        // a body longer than maxBody announced or sent
        kBadChunk = -4,        // a bad chunk size line
        // Requests only:
        kIncomplete = -5,      // the body ended before its length or its last chunk
        kHeadTooLarge = -6,    // no blank line within kHttpMaxHead bytes
        kBadLength = -7,       // two lengths, a length and a transfer coding, or a length that is no number
        kMalformed = -8,       // a header block RFC 9112 refuses (decided as soon as the bytes show it)
        kVersion = -9,         // a request line of a major version other than 1
        kUnknownCoding = -10,  // a transfer coding besides chunked (gzip, chunked): not decoded
    };

    HttpMessageReader(Kind kind, size_t maxBody);

    // Takes the next bytes of the connection: kMore, kDone or an error; after kDone or an
    // error later bytes are ignored and the status stays.
    int Feed(const char* data, size_t count);
    // The peer closed or the wait ended: a message without its header end gives kNothing (no
    // byte) or kBadHeader; an answer's body stands with what arrived (kDone), a request's body
    // must be whole (else kIncomplete).
    int Finish();

    bool HeaderDone() const { return headerDone_; }
    // The header block (status or request line included, blank line included).
    const std::string& Header() const { return header_; }
    std::string& Body() { return chunks_ ? chunks_->Body() : body_; }
    // How many body bytes are still announced (Content-Length bodies), else 0.
    uint64_t BodyLeft() const { return mode_ == Mode::Length ? left_ : 0; }
    int Status() const { return status_; }
    int InterimCount() const { return interim_; }

private:
    enum class Mode : uint8_t { Head, None, Length, Chunked, Close };
    int HeaderBytes(const char* data, size_t count);
    int StartBody(const char* data, size_t count);
    int BodyBytes(const char* data, size_t count);
    int RequestFraming(const std::optional<std::string_view>& te, const std::optional<std::string_view>& cl) const;

    Kind kind_;
    size_t maxBody_;
    Mode mode_ = Mode::Head;
    std::string pending_;  // header bytes without their blank line yet
    std::string header_;
    std::string body_;
    std::optional<ChunkDecoder> chunks_;
    uint64_t left_ = 0;
    int status_ = kMore;
    int interim_ = 0;
    bool headerDone_ = false;
    bool any_ = false;
    bool lineStarted_ = false;  // a request's first line has begun (empty lines before it are dropped)
    size_t skipped_ = 0;        // the bytes of those empty lines, counted toward kHttpMaxHead
};
