// The registrar's memory of nonces that were answered correctly, so that a captured answer cannot
// be sent again. Only accepted answers are kept: a wrong answer leaves nothing behind, so failures
// cannot fill the memory.
//
// Every nonce carries its own counter (one per challenge sent). Whether a counter was taken is
// one bit of a window over the last kWindow counters: a fixed memory that no address can push
// another's bits out of. A nonce whose counter fell behind the window is asked for again
// (stale), as it would be once its life is over; a client answering at once is never sent round.
//
// Beside the bits, the request that took each nonce is kept for keepMs (as long as a client
// retransmits a request), so that a retransmission of that request is accepted again: at most
// kPerSourceMax per source address and kTotalMax in all, the oldest going first. A retransmission
// whose request is no longer kept is asked for again, which costs its client one more round and
// never lets a replay through.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class TagNonceMemory {
public:
    static constexpr uint32_t kWindow = 1u << 22;   // 512 kB of bits
    static constexpr size_t kPerSourceMax = 8192;
    static constexpr size_t kTotalMax = 65536;

    enum Result {
        kTaken,       // first use, or the same request again (a retransmission)
        kReused,      // taken before by another request
        kForgotten,   // too old for the window, or a retransmission no longer told apart
    };

    explicit TagNonceMemory(uint32_t keepMs, size_t perSourceMax = kPerSourceMax,
                            size_t totalMax = kTotalMax, uint32_t window = kWindow);

    // Takes the nonce (with its counter) for request, received from source ip.
    Result Take(const std::string& nonce, uint32_t counter, const std::string& ip,
                const std::string& request, uint32_t now);

    // Requests kept, and the addresses they came from.
    size_t Size();
    size_t Sources();

private:
    struct Entry {
        std::string request;
        std::string ip;
        uint32_t used = 0;
        std::list<std::string>::iterator inAll, inSource;
    };

    bool Bit(uint32_t counter) const;
    void SetBit(uint32_t counter, bool on);
    // Moves the window's front to counter, clearing the bits it passes.
    void Advance(uint32_t counter);
    void Drop(std::string nonce);   // a copy: callers pass the lists' own texts
    void Expire(uint32_t now);

    const uint32_t keepMs_;
    const size_t perSourceMax_;
    const size_t totalMax_;
    const uint32_t window_;
    std::mutex lock_;
    std::vector<uint64_t> bits_;
    bool started_ = false;
    uint32_t front_ = 0;   // the newest counter taken
    std::unordered_map<std::string, Entry> used_;
    std::list<std::string> order_;   // every kept request's nonce, oldest first
    std::unordered_map<std::string, std::list<std::string>> sources_;   // ip → its nonces
};
