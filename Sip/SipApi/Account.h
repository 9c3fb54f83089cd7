// The account part of a client account's transaction user: one SIP identity at a registrar or
// softswitch. It registers and refreshes the registration before it runs out, answers the
// registrar's digest challenges, unregisters, and lends its identity, server and credentials to
// calls placed by account. Everything runs under the owning transaction user's lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "AccountHost.h"
#include "DigestClient.h"
#include "MsgBuilders.h"
#include "NetAddr.h"
#include "SipTimer.h"

class TagSipMsg;

// Registration states read by sip_account_get_state.
enum AccountState : uint8_t {
    kAccNone = 0, kAccRegistered = 1, kAccForbidden = 2, kAccFailed = 3, kAccUnregistered = 4
};

struct TagAccountConfig {
    std::string aor;            // address of record
    std::string registrarUri;   // request URI of REGISTER
    std::string realmUri;       // kept; the challenge names the realm
    std::string authUser;
    std::string password;
    std::string serverUri;      // "sip:host[:port]": where REGISTERs and calls by account go
    std::string deviceType;
    std::string contact;        // empty: built from the user and the local address
    bool looseRoute = false;    // REGISTERs carry "Route: <server;lr>"
    int expires = 3600;
};

class TagAccount {
public:
    static constexpr int kMinExpires = 90;
    static constexpr uint32_t kRetryAfterTimeoutMs = 60000;   // a REGISTER nobody answered

    explicit TagAccount(ISipAccountHost& tu);

    // Configures the account; doRegister also sends the first REGISTER. 0.
    int Configure(const TagAccountConfig& cfg, bool doRegister);
    // Only when registered: REGISTER with expiry 0. 0 sent, -2 not registered.
    int Unregister();
    uint8_t State() const { return state_.load(); }
    bool Configured() const { return configured_.load(); }
    // True while an unregistration waits for its answer.
    bool Unregistering() const { return unregistering_.load(); }

    // The final answer to our REGISTER (other than a challenge we answered).
    void OnFinal(const TagSipMsg& resp);
    // A 401/407 to our REGISTER: true when the REGISTER was sent again with credentials.
    bool OnChallenge(const TagSipMsg& resp);
    // Our REGISTER got no answer in time.
    void OnTimeout();
    // The refresh step of the working thread.
    void Tick();

    // What a call by account borrows.
    const std::string& Aor() const { return cfg_.aor; }
    TagDigestCredentials Credentials() const { return {cfg_.authUser, cfg_.password}; }
    // The server URI's host and port (5060 when none).
    TagNetAddr ServerAddr() const;
    // "<server;lr>" with loose routing, else empty.
    const std::string& RouteText() const { return data_.route; }
    // The values the message builders read (messages by account).
    const TagAccountData& Data() const { return data_; }

private:
    void SendRegister();
    // The contact URI we register.
    std::string ContactUri() const;

    ISipAccountHost& tu_;
    TagAccountConfig cfg_;
    TagAccountData data_;
    bool registerFlag_ = false;
    bool refresh_ = false;
    int granted_ = 0;
    TagTimer refreshTimer_;
    TagDigestClient digest_;
    bool answeringChallenge_ = false;   // the REGISTER in flight answers a challenge
    std::atomic<bool> configured_{false};
    std::atomic<bool> unregistering_{false};
    std::atomic<uint8_t> state_{kAccNone};
};
