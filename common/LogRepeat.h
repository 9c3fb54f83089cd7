// Keeps a log from filling up with one line repeated in a loop (an error met on every pass of a
// busy thread). A line (tag and text, compared exactly) may be written kBurst times within a
// window of kWindowMs; later copies in that window are counted instead of written. The first copy
// after the window carries the count of the ones left out, and the lines still counted when the
// log closes are reported by Pending().
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class LogRepeatFilter {
public:
    static constexpr uint32_t kWindowMs = 10000;
    static constexpr uint32_t kBurst = 10;
    static constexpr size_t kMaxLines = 512;   // distinct lines followed at one time

    // Whether the line is written now. When it is and copies of it were left out before, note
    // receives " (N more like this not written)", else it is emptied.
    bool Admit(const char* tag, const char* text, std::string& note);
    // One text per line with copies left out and not yet reported ("N more like this not
    // written: " and the line's start); clears them.
    std::vector<std::string> Pending();

private:
    // A line's tag and text with its hash, worked out before the lock is taken.
    struct Key {
        std::string text;
        size_t hash = 0;
        bool operator==(const Key& o) const { return hash == o.hash && text == o.text; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const { return k.hash; }
    };
    struct Seen {
        uint32_t windowStart = 0;
        uint32_t written = 0;   // copies written in the window
        uint32_t left = 0;      // copies left out since the last one written
        std::string head;       // the line's start, for Pending()
    };
    using Map = std::unordered_map<Key, Seen, KeyHash>;
    // Forgets the lines that hold no count (a later copy of one starts a new window); lock held.
    // Their memory goes into gone, to be freed after the lock is let go.
    void Prune(std::vector<Map::node_type>& gone);

    std::mutex lock_;
    Map seen_;
};
