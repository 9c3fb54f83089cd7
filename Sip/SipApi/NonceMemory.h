// The registrar's memory of nonces that were answered correctly, kept for the nonces' life so
// that a captured answer cannot be sent again. Only accepted answers are kept: a wrong answer
// leaves nothing behind, so failures cannot fill the memory.
//
// The memory is held per source address: one address keeps at most kPerSourceMax nonces and all
// addresses together at most kTotalMax, the oldest going first, so that one address cannot push
// out the nonces of the others. A nonce pushed out leaves a mark, the highest counter pushed out
// for its address (or for all addresses, when its address is left with none): a nonce of that
// address at or below the mark is neither taken nor refused but asked for again (stale). The
// nonces made after the mark pass, so a client is never sent round in a loop, and the bounds
// never let an answer be replayed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

class TagNonceMemory {
public:
    static constexpr size_t kPerSourceMax = 256;
    static constexpr size_t kTotalMax = 65536;

    enum Result {
        kTaken,       // first use, or the same request again (a retransmission)
        kReused,      // taken before by another request
        kForgotten,   // at or below a mark: cannot tell, ask again
    };

    explicit TagNonceMemory(uint32_t lifeMs, size_t perSourceMax = kPerSourceMax,
                            size_t totalMax = kTotalMax)
        : lifeMs_(lifeMs), perSourceMax_(perSourceMax), totalMax_(totalMax) {}

    // Takes the nonce (made at tick made with counter) for request, received from source ip.
    Result Take(const std::string& nonce, uint32_t made, uint32_t counter, const std::string& ip,
                const std::string& request, uint32_t now);

    size_t Size();
    size_t Sources();

private:
    struct Mark {
        bool set = false;
        uint32_t counter = 0;
        uint32_t made = 0;   // the tick the marked nonce was made: the mark ends a life later
        void Raise(uint32_t c, uint32_t m);
        bool Covers(uint32_t c, uint32_t now, uint32_t lifeMs) const;
    };
    struct Source {
        std::list<std::string> order;   // this address's nonces, oldest first
        Mark mark;
    };
    struct Entry {
        std::string request;
        std::string ip;
        uint32_t used = 0;
        uint32_t made = 0;
        uint32_t counter = 0;
        std::list<std::string>::iterator inAll, inSource;
    };

    // Forgets the nonce; pushedOut: it was still alive and leaves a mark.
    void Drop(std::string nonce, bool pushedOut);   // a copy: callers pass the lists' own texts
    void Expire(uint32_t now);

    const uint32_t lifeMs_;
    const size_t perSourceMax_;
    const size_t totalMax_;
    std::mutex lock_;
    std::unordered_map<std::string, Entry> used_;
    std::list<std::string> order_;   // every nonce, oldest first
    std::unordered_map<std::string, Source> sources_;
    Mark allMark_;
};
