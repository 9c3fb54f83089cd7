// Shared variables: values kept under one lock by key, which flows on every line can read and
// change. One program-wide store and one per line's main flow.
#pragma once
#include "Var.h"

#include <map>
#include <mutex>
#include <string>

class TagShareMem {
public:
    // Entry count of the key's map afterwards.
    int Set(const TagVar& key, const TagVar& value);
    // -1 key absent (out unchanged), else the entry count of the key's map.
    int Get(const TagVar& key, TagVar& out);
    // -1 key absent; else the old value to oldOut and newValue stored, in one locked step.
    int Acc(const TagVar& key, TagVar& oldOut, const TagVar& newValue);
    // -1 key absent; else value + step (value - step) stored and copied to out; 0.
    int Inc(const TagVar& key, const TagVar& step, TagVar& out) { return Step(key, step, out, true); }
    int Dec(const TagVar& key, const TagVar& step, TagVar& out) { return Step(key, step, out, false); }
    void Clear();
    // Under the store's lock: when key holds a value equal to value, stores newValue; true then.
    bool Claim(const TagVar& key, const TagVar& value, const TagVar& newValue);

    ~TagShareMem() { Clear(); }

private:
    int Step(const TagVar& key, const TagVar& step, TagVar& out, bool plus);
    // The slot of key (created when make), with the entry count of its map.
    TagVar* Find(const TagVar& key, bool make, int* size);

    std::mutex lock_;
    std::map<int32_t, TagVar> ints_;
    std::map<std::string, TagVar> texts_;
    std::map<double, TagVar> reals_;
};

// The program-wide store.
TagShareMem& GlobalShareMem();
