// The digest client: reads a 401/407 challenge, keeps it, and writes the Authorization (or
// Proxy-Authorization) line of every later request that answers it. One holder per requester
// (an account, a channel, a message); the owner's lock guards it.
#pragma once
#include <cstdint>
#include <string>

class TagSipMsg;

struct TagDigestCredentials {
    std::string user;
    std::string password;
};

class TagDigestClient {
public:
    enum Result : int {
        kUsable = 0,
        kNoChallenge = -3,   // neither WWW-Authenticate nor Proxy-Authenticate with an MD5 digest
        kRefused = -4        // the challenged request already answered a challenge (not stale)
    };
    // Stale challenges answered in a row before the holder gives up.
    static constexpr int kMaxStaleRetries = 3;

    // Takes the challenge of a 401/407 answer. answeredChallenge: the challenged request was
    // itself sent in answer to a challenge; then only a stale=true challenge is answered again.
    int OnChallenge(const TagSipMsg& response, bool answeredChallenge);
    // "[Proxy-]Authorization: Digest ...\r\n" for a request of method to uri (body: what
    // auth-int hashes); empty before any challenge. Each call uses up one nonce count.
    std::string AuthLine(const TagDigestCredentials& cred, const std::string& method,
                         const std::string& uri, const std::string& body = std::string());
    // "Authorization" or "Proxy-Authorization"; empty before any challenge.
    std::string HeaderName() const;
    bool HasChallenge() const { return kind_ != 0; }
    void Clear();

    // For tests and logs.
    const std::string& Realm() const { return realm_; }
    const std::string& Qop() const { return qop_; }
    uint32_t NonceCount() const { return nc_; }

private:
    int kind_ = 0;   // 0 none, 1 WWW-Authenticate, 2 Proxy-Authenticate
    std::string realm_;
    std::string nonce_;
    std::string opaque_;
    std::string qop_;   // "auth", "auth-int" or empty
    uint32_t nc_ = 0;
    int staleRetries_ = 0;
};

// The request to send again after a challenge: request with its CSeq raised by one, the Via
// branch replaced by branch, and the credentials' line in place of any earlier authorization
// of that kind. Empty when the challenge cannot be answered (result: the holder's code).
std::string ResendWithCredentials(const TagSipMsg& challenge, const TagSipMsg& request,
                                  const TagDigestCredentials& cred, TagDigestClient& holder,
                                  const std::string& branch, int* result = nullptr);
