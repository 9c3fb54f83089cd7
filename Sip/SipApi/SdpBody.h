// The SDP a message carries: its body, or the application/sdp part of a multipart body.
#pragma once
#include <string>

class TagSipMsg;

// The body of msg when its type is no multipart type; for a multipart body (RFC 2046 §5.1.1)
// the content of its first part of type application/sdp, or "" when it has none (RFC 5621 §3).
std::string SdpBodyOf(const TagSipMsg& msg);

// The application/sdp part of a multipart body with the given boundary ("" when none).
std::string SdpPartOf(const std::string& body, const std::string& boundary);
