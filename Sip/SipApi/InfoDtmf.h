// Keypad digits a peer sends in SIP INFO requests: one holder per transaction user. Every INFO
// branch is taken once; branches are forgotten 32 s after they were seen. Digits and branches
// are both bounded: a peer sending INFOs without end cannot grow the holder. The owner's lock
// guards every operation.
#pragma once
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

class TagSipMsg;

class TagInfoDtmf {
public:
    static constexpr size_t kMaxDigits = 255;     // what one sip_get_dtmf_info call can return
    static constexpr size_t kMaxBranches = 256;   // INFO branches remembered for the repeat check

    // The digit taken, or 0 for a repeat, an INFO without digit or a digit past the bound.
    char OnInfo(const TagSipMsg& info);
    // Moves at most cap − 1 digits (oldest first) into out with a NUL; the count moved.
    int Take(char* out, int cap);
    void Clear();
    // Drops the branches older than 32 s.
    void Purge();
    size_t BranchCount() const { return seen_.size(); }

    static char ReadDigit(const TagSipMsg& msg);

private:
    struct Seen {
        std::string branch;
        uint32_t tick;
    };
    // Oldest first. A list holds no memory while empty: every channel and account has a holder,
    // and most never see an INFO.
    std::list<Seen> order_;
    std::unordered_map<std::string, uint32_t> seen_;    // branch → tick
    std::string digits_;
    size_t droppedDigits_ = 0;
};
