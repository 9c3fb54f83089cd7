// A parsed SIP message: a private copy of the bytes, the start line and the header fields.
#pragma once
#include <cstdint>
#include <string>

#include "SipMsgField.h"

class TagSipMsg {
public:
    // Copies and parses the bytes; never fails (an unparsable message comes out invalid).
    // Header names are matched without case and compact names stand for their long forms.
    TagSipMsg(const char* data, int length, uint32_t recvTick = 0);
    TagSipMsg(const TagSipMsg&) = default;
    TagSipMsg& operator=(const TagSipMsg&) = default;

    // The message as text again: start line, headers in set order, blank line, body.
    std::string Print() const;
    // The application's field reader: name empty → body; param null → every line of the
    // header; "" → raw value; "0" → main value; other → that parameter of the first row.
    int GetFieldText(const char* name, const char* param, std::string& out) const;

    bool valid = false;
    std::string bytes;        // the message as received
    uint32_t recvTick = 0;
    std::string startLine;    // CRs removed, at most siplim::kStartLine bytes
    int isResponse = 0;
    std::string method;
    std::string requestUri;
    std::string version;      // of a request: the start line after its second blank
    std::string sourceAddr;   // set by the proxy pass-through only
    int statusCode = 0;
    std::string reason;
    std::string callId;
    TagMsgFieldSet fields;
    int bodyOffset = 0;       // 0: no body

    int Length() const { return static_cast<int>(bytes.size()); }
    bool HasBody() const { return bodyOffset > 0; }
    std::string Body() const { return HasBody() ? bytes.substr(bodyOffset) : std::string(); }

private:
    void Parse();
    void ParseHeaders(size_t pos);
    void ParseStartLine();
    // Bytes past the body its Content-Length names (a datagram's trailing octets) are cut off.
    void DropTrailingBytes();
    void StoreLine(const std::string& name, const std::string& value);
};
