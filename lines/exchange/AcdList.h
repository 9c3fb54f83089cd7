// Call distribution: named groups of work items (messages); a serving line is given the group
// used least recently among those free or already its own, and keeps it until it is emptied.
#pragma once
#include "MsgList.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class TagAcdList {
public:
    // The group's message count after the append (a message its limit refused is not counted).
    int Send(const std::string& name, const TagMsgFields& msg);
    int Num(const std::string& name);
    // 1 with the front item of the chosen group in out (the group stays), 0 none eligible.
    int Read(int line, TagMsgFields& out);
    // Takes the first field match from the first group in name order that has one: 1 or 0.
    int Recv(int line, int n, const TagVar& value, TagMsgFields& out);
    int Clear(int n, const TagVar& value);
    int Write(int selector, const TagVar& value, int writeIndex, const TagVar& newValue);

    // The clock of the stamps (milliseconds, 64-bit); tests set their own.
    using Clock = int64_t (*)();
    void SetClock(Clock c) { clock_ = c; }

private:
    struct Group {
        TagMsgList msgs;
        int64_t stamp = 0;
        int owner = -1;
    };
    int64_t Now() const;

    std::mutex lock_;
    std::map<std::string, std::unique_ptr<Group>> groups_;
    Clock clock_ = nullptr;
};

TagAcdList& GlobalAcdList();
