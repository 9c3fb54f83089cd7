// Keypad digits a peer sends in SIP INFO requests: one holder per transaction user. Every INFO
// branch is taken once; branches are forgotten 32 s after they were seen. The owner's lock
// guards every operation.
#pragma once
#include <cstdint>
#include <map>
#include <string>

class TagSipMsg;

class TagInfoDtmf {
public:
    // The digit taken, or 0 for a repeat or an INFO without digit.
    char OnInfo(const TagSipMsg& info);
    // Moves at most cap − 1 digits (oldest first) into out with a NUL; the count moved.
    int Take(char* out, int cap);
    void Clear();
    // Drops at most one branch older than 32 s.
    void Purge();

    static char ReadDigit(const TagSipMsg& msg);

private:
    std::map<std::string, uint32_t> branches_;
    std::string digits_;
};
