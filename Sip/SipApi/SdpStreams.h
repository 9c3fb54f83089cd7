// The media streams of an SDP text (its m-lines, in order) and the checks that decide whether a
// text can be answered at all.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TagSdpStream {
    std::string media;     // "audio", "video", ...
    long port = 0;         // as written; -1 when it is no number from 0 to 65535
    std::string proto;     // "RTP/AVP", ...
    std::string formats;   // the format list as written, blank-separated
    size_t begin = 0;      // its m-line's position
    size_t end = 0;        // where its lines end: the next m-line or the end of the text
};

// Why an offer cannot be answered (the results of the SDP readers and BuildSdpAnswer).
constexpr int kSdpEmpty = -1;
constexpr int kSdpNoPort = -2;
constexpr int kSdpNoCommonCodec = -3;
constexpr int kSdpNoReachableAddress = -4;   // the audio's address is not a dotted IPv4 address
constexpr int kSdpNotText = -5;              // the body is no SDP text at all
constexpr int kSdpUnreadable = -6;           // another version, too long, too many streams, an unreadable m-line

// The longest text the program reads back (its SDP buffers hold this many bytes with the NUL).
constexpr size_t kMaxSdpText = 1999;
constexpr size_t kMaxSdpStreams = 32;

// Every line starting with "m=", in order; never fails (a line it cannot read has port -1).
std::vector<TagSdpStream> ReadSdpStreams(const std::string& sdp);

// 0 when the text is an SDP text the stack can read; kSdpNotText when it is no SDP text at all
// (control bytes, no "v=" line with a number first); kSdpUnreadable when it is of a version other
// than 0, too long, has too many streams or an m-line that cannot be read (a port beyond 65535,
// no protocol or no format).
int CheckSdpText(const std::string& sdp);

// The SIP status that refuses an offer BuildSdpAnswer could not answer (400 for a body that is
// no SDP text, else 488).
int SdpRefusalStatus(int answerResult);
