// Types of the call object's SIP operations: the registrar callbacks and the records of the
// instant-message and file-transfer operations.
#pragma once
#include <string>

// Registrar callbacks as the SIP stack calls them.
using AccPwdFn = int (*)(const char* user, char* realm, char* secret);
using AccPwdIpFn = int (*)(const char* user, char* realm, char* secret, char* ipPrefix);
using RegNotifyFn = int (*)(const char* userAndDevice, const char* ip, int port, int expires);

// A request of "ImMakeReq(": method, Via transport, from, to, extra and route header lines,
// content type, body.
struct ImRequest {
    std::string method, via, from, to, extraLines, routeLines, contentType, body;
};
// What "ImFileRecv(" hands back besides the session.
struct ImFileRecvOut {
    int session = 0;
    std::string savePath, fileName, transferId, sdpAnswer;
    int fileSize = 0;
};
