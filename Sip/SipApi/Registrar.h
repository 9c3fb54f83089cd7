// The registrar: answers every REGISTER that reaches the stack, authenticates users by digest
// through the application's password callbacks, keeps the registrations in its table (saved to
// the registration file every 10 s when it changed) and tells the application through the notice
// callback of each registration it holds and each one it removes (a REGISTER of expiry 0, the
// sweep); refused REGISTERs give no notice. A registration ends with a REGISTER of expiry 0, an
// application removal (no notice), or when its expiry has run out (the sweep, once a second).
//
// Every REGISTER is authenticated, a refresh or removal of a known registration as well. Known
// and unknown users are answered alike: both are challenged, and a wrong answer gets the same
// 403 whether the user exists or not, so the answers do not tell who exists. Failed answers are
// counted per source address and per user (TagAuthThrottle); a blocked address or user has its
// answers refused unchecked for a while. A user's block does not hold back an address the user
// is registered from.
//
// Challenges carry a nonce made for that challenge and for the address it goes to: its tick, a
// counter and a keyed hash of both and the address, with a secret drawn at start. A nonce is
// answered from that address, within kNonceLifeMs; an older one is answered with a fresh
// challenge marked stale. A correctly answered nonce is taken once (TagNonceMemory); taken again
// by another request, it is challenged anew (stale, the answer being right).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "AuthThrottle.h"
#include "NetAddr.h"
#include "NonceMemory.h"
#include "RegUsers.h"
#include "Thread.h"

class ISipTuHost;
class TagSipMsg;

// The application's callbacks, as the library's exports take them: a user's realm and password
// (and the address prefix it may register from), and the notice of a registration.
using TagPwdFn = int (*)(const char* user, char* realm, char* secret);
using TagPwdIpFn = int (*)(const char* user, char* realm, char* secret, char* ipPrefix);
using TagRegNoticeFn = int (*)(const char* userAndDevice, const char* ip, int port, int expires);

// What a REGISTER's Authorization (or Proxy-Authorization) header carries.
struct TagRegCredentials {
    bool present = false;   // a response parameter was given
    std::string username;
    std::string nonce;
    std::string uri;
    std::string response;
};
TagRegCredentials ReadRegCredentials(const TagSipMsg& reg);

// The user of a To value or of a user text that may be a SIP URI.
std::string RegistrarUser(const std::string& text);

// The expiry a REGISTER asks for: Expires, else the Contact's expires parameter; 0 when none or
// not a number.
int RequestedExpiry(const TagSipMsg& reg);

class TagRegistrar {
public:
    static constexpr uint32_t kNonceLifeMs = 300000;
    static constexpr uint32_t kRetransmitMs = 32000;   // a client's retransmissions end by then
    static constexpr uint32_t kSweepGraceMs = 5000;   // a late refresh still finds its record

    enum NonceCheck { kNonceFresh, kNonceStale, kNonceBad };

    TagRegistrar(ISipTuHost& host, std::string fileName);
    ~TagRegistrar();
    TagRegistrar(const TagRegistrar&) = delete;
    TagRegistrar& operator=(const TagRegistrar&) = delete;

    // Starts the thread that saves the file and sweeps expired records.
    void StartThread();

    // Answers the REGISTER received from source and updates the table.
    void OnRegister(TagSipMsg& reg, const TagNetAddr& source);

    void SetPasswordCallback(TagPwdFn fn) { pwd_.store(fn); }
    void SetPasswordIpCallback(TagPwdIpFn fn) { pwdIp_.store(fn); }
    void SetNoticeCallback(TagRegNoticeFn fn) { notice_.store(fn); }

    TagRegUsers& Users() { return users_; }
    // Removes the registration named "userDevice" (1001PC: user 1001, device type PC: the device
    // type starts at the first letter); no notice. 1 removed, 0 none.
    int UnregisterUser(const std::string& userDevice);

    // One pass of the thread's work: sweep, and (save) write the file when it changed.
    void Step(bool save);

    // A nonce for a challenge sent to ip.
    std::string MakeNonce(const std::string& ip);
    // Whether nonce is one of ours made for ip (bad when not), and within its life.
    NonceCheck CheckNonce(const std::string& nonce, const std::string& ip) const;
    // Takes a correctly answered nonce for request (its Call-ID, CSeq and source).
    TagNonceMemory::Result TakeNonce(const std::string& nonce, const std::string& ip,
                                     const std::string& request);

    TagNonceMemory& Nonces() { return used_; }
    TagAuthThrottle& Throttle() { return throttle_; }

private:
    int Answer(TagSipMsg& reg, const TagNetAddr& source, int code, const std::string& reason);
    int Challenge(TagSipMsg& reg, const TagNetAddr& source, const std::string& realm, bool stale);
    void Notice(const std::string& key, const std::string& ip, int port, int expires);
    void ThreadMain();
    std::string NonceHash(const std::string& head, const std::string& ip) const;
    // Refuses an answer with the one 403 every refusal gets; failed: count it against the
    // address and the user.
    void Refuse(TagSipMsg& reg, const TagNetAddr& source, const std::string& user, bool failed,
                const std::string& why);

    ISipTuHost& host_;
    TagRegUsers users_;
    std::atomic<TagPwdFn> pwd_{nullptr};
    std::atomic<TagPwdIpFn> pwdIp_{nullptr};
    std::atomic<TagRegNoticeFn> notice_{nullptr};
    std::mutex callbackLock_;   // one callback at a time; never taken under the table's lock
    std::string lastRealm_;     // the realm last given for a known user; under callbackLock_

    std::string secret_;
    std::atomic<uint32_t> nonceCounter_{0};
    TagNonceMemory used_{kRetransmitMs};
    TagAuthThrottle throttle_;

    std::mutex stopLock_;
    std::condition_variable stopCv_;
    bool stop_ = false;   // under stopLock_
    plat::Thread thread_;
};
