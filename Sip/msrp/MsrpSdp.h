// The file-transfer SDP: the offer of a send session, the answer of a receive session, and the
// reading of a peer's text into a session.
#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace msrp {

class MsrpSession;

struct FileInfo {
    std::string name;  // the file's own name (GBK)
    int64_t size = 0;
    std::string date;  // last write, local time, "%4d%02d%02d %02d:%02d:%02d"
};

bool GetFileInfo(const std::string& path, FileInfo& info);
std::string GetMimeType(const std::string& fileName);

constexpr size_t kSdpAttrMax = 511;  // longest attribute name or value kept

// Attributes of an SDP text: name -> value, later ones replacing earlier ones.
std::map<std::string, std::string> ParseSdpAttributes(const std::string& sdp);

struct MsrpPathParts {
    std::string host;
    int port = 0;
    std::string sessionId;
};
MsrpPathParts ParseMsrpPath(const std::string& path);

struct FileSelector {
    std::string name;
    std::string type;
    int64_t size = 0;
};
FileSelector ParseFileSelector(const std::string& value);

// Prepares a send session from a file; false when the file is missing, empty or too large.
bool MakeSendSession(MsrpSession& s, const std::string& path, const std::string& announcedName);

// Prepares a receive session from an offer; false when the offered size is too large, no safe
// file name remains for the save path, or a field to repeat holds control bytes.
bool MakeRecvSession(MsrpSession& s, const std::string& offer, bool nameById);

// Reads a peer's SDP (an offer into a receive session, an answer into a send session). False,
// with the session unchanged, when a field that we repeat to the peer holds control bytes.
bool ParsePeerSdp(MsrpSession& s, const std::string& sdp);

// The text after "a=file-transfer-id:" up to the next carriage return ("" when either is missing).
std::string AnswerTransferId(const std::string& sdp);

}  // namespace msrp
