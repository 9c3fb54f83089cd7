// Sending an instant message from a SIP line: by the account its caller id names, or plainly.
#include "SipAccounts.h"
#include "SipCall.h"

int TagSipCall::ImSend(const std::string& dest, const std::string& type, const std::string& body, int length) {
    LogF("ImSend(%s -> %s)...", presentCallerId.c_str(), dest.c_str());
    calleeId.clear();
    if (!WaitUnblocked()) {
        Hangup();
        return -1;
    }
    // A caller id naming an account whose registration failed sends nothing.
    const int account = CheckAcc(presentCallerId);
    LogF("CheckAcc=%d", account);
    if (account < 0) {
        Hangup();
        return -2;
    }
    return SendIm(account, dest, type, body, length);
}
