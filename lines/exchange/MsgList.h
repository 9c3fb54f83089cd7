// Messages between lines: one message record (a type and up to 20 fields) and the locked queue
// that any line's thread may fill or drain, first in first out or kept sorted by order columns.
#pragma once
#include "Var.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

constexpr int kMsgFieldCount = 20;

struct TagMsgFields {
    int32_t count = 0;
    int32_t sender = -1;   // never sent: -1
    uint32_t callId = 0;   // an inter-line call's number (program-wide), kept by its answer
    TagVar type;
    TagVar fields[kMsgFieldCount];

    TagMsgFields() = default;
    // Copies count, sender, call number, type and fields below count; the fields above count stay null.
    TagMsgFields(const TagMsgFields& o);
    // Copies the same parts; the fields above the source's count keep what they held.
    TagMsgFields& operator=(const TagMsgFields& o);
    ~TagMsgFields();

    void SetCount(int n) { count = n < 0 ? 0 : n > kMsgFieldCount ? kMsgFieldCount : n; }
    bool SetField(int i, const TagVar& value);
    bool GetField(int i, TagVar& out) const;
    // Field n when 0 <= n < count, the type when n < 0; null otherwise.
    const TagVar* Column(int n) const;
};

struct TagOrderCol {
    int32_t column;   // -1 the type, 0..19 a field
    bool descending;
};

class TagMsgList {
public:
    // Number of messages after the append, 0 when the list was full.
    int Send(const TagMsgFields& msg);
    bool Recv(TagMsgFields& out);
    bool RecvForType(const TagVar& value, TagMsgFields& out);
    bool RecvForField(int n, const TagVar& value, TagMsgFields& out);
    bool RecvFor2Field(int col1, const TagVar& v1, bool either, int col2, const TagVar& v2, TagMsgFields& out);
    // Selector -1 the front, -2 the first of type value, else the first field match.
    bool Read(int selector, const TagVar& value, TagMsgFields& out);
    int ReadFor(int matchIndex, const TagVar& value, int outIndex, std::string& text);
    int Write(int selector, const TagVar& value, int writeIndex, const TagVar& newValue);
    int Clear();
    int ClearFrom(int line);
    int ClearForType(const TagVar& value);
    int ClearForField(int n, const TagVar& value);
    int GetNum();
    int GetNumForType(const TagVar& value);
    int GetNumForField(int n, const TagVar& value);
    // Tallies one column into the map variable; returns the number of values new to it.
    int Count(int index, TagVar& map);
    // 0, or -1 for a column outside -1..19; takes effect at the next Send or Write.
    int SetOrderBy(int column, int direction);
    // 0 without order columns, else 1.
    int Sort();

    static bool TypeMatch(const TagMsgFields& m, const TagVar& v) { return TagVar::Equals(m.type, v) != 0; }
    static bool FieldMatch(const TagMsgFields& m, int n, const TagVar& v) {
        return n >= 0 && n < m.count && TagVar::Equals(m.fields[n], v) != 0;
    }

private:
    using Item = std::unique_ptr<TagMsgFields>;
    template <class P>
    bool TakeFirst(P pred, TagMsgFields& out);
    template <class P>
    int RemoveAll(P pred);
    template <class P>
    int CountIf(P pred);
    // The message a selector names, or null (under the lock).
    TagMsgFields* Select(int selector, const TagVar& value);
    bool Before(const TagMsgFields& a, const TagMsgFields& b) const;
    void SortLocked();

    std::mutex lock_;
    std::deque<Item> msgs_;
    std::vector<TagOrderCol> order_;
    bool sorted_ = true;   // the messages are in order by order_
};

// Line (negative: the program-wide ones) and queue of the message commands: -1 bad queue.
constexpr int kMsgQueues = 64;
// The 64 program-wide message queues and the 64 inter-line request queues.
TagMsgList* GlobalMsgQueue(int queue);
TagMsgList* InterLineQueue(int queue);
