/*
 * Keeps queued messages that several threads may add, search, change and remove, and copies them
 * in and out so that no caller holds a pointer into a list. Each list guards its messages and
 * order columns with one lock; Select, Before and SortLocked expect it to be held already, since
 * the mutex cannot be locked twice by one thread. Receives, removals and counts by value hand a
 * predicate to a shared template that does the locking. Setting an order column only records it,
 * and a later send, write or Sort brings the messages into order.
 */
#include "MsgList.h"

#include "CommandGlobals.h"
#include "MapObject.h"
#include "RunCfg.h"

#include <algorithm>
#include <array>

// The loop relies on count lying within 0..20, which SetCount keeps.
TagMsgFields::TagMsgFields(const TagMsgFields& o) : count(o.count), sender(o.sender), callId(o.callId) {
    type.Assign(o.type);
    for (int i = 0; i < count; ++i) fields[i].Assign(o.fields[i]);
}

TagMsgFields& TagMsgFields::operator=(const TagMsgFields& o) {
    if (this == &o) return *this;
    count = o.count;
    sender = o.sender;
    callId = o.callId;
    type.Assign(o.type);
    for (int i = 0; i < o.count; ++i) fields[i].Assign(o.fields[i]);
    return *this;
}

TagMsgFields::~TagMsgFields() {
    // A map value holds a reference; release it with the message.
    if (type.type == kVarMap) type.ResetToZero();
    // Runs over the whole array, not just the part below count, because SetField can fill a field
    // above it.
    for (TagVar& f : fields)
        if (f.type == kVarMap) f.ResetToZero();
}

// Count is left alone: a field set at index 5 while count is 3 stays in this record but is not
// copied when the record is sent.
bool TagMsgFields::SetField(int i, const TagVar& value) {
    if (i < 0 || i >= kMsgFieldCount) return false;
    fields[i].Assign(value);
    return true;
}

bool TagMsgFields::GetField(int i, TagVar& out) const {
    if (i < 0 || i >= kMsgFieldCount) return false;
    out.Assign(fields[i]);
    return true;
}

const TagVar* TagMsgFields::Column(int n) const {
    if (n < 0) return &type;
    return n < count ? &fields[n] : nullptr;
}

int TagMsgList::Send(const TagMsgFields& msg) {
    auto item = std::make_unique<TagMsgFields>(msg);
    // The limit is compared with the size before the append: at 3, a list of 3 still takes a
    // message and a list of 4 refuses it. Zero also means no limit.
    const int64_t limit = g_maxMsgListNum.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lk(lock_);
    // A negative limit reads as a huge unsigned one: no limit.
    if (limit != 0 && static_cast<uint32_t>(msgs_.size()) > static_cast<uint32_t>(limit)) return 0;
    if (order_.empty()) {
        msgs_.push_back(std::move(item));
    } else if (sorted_) {
        // The list is in order: the new message goes after every one that does not follow it,
        // where a stable sort of the whole list would put it.
        auto at = std::upper_bound(msgs_.begin(), msgs_.end(), item,
                                   [this](const Item& a, const Item& b) { return Before(*a, *b); });
        // With keys 1, 2, 2, 3 a new 2 lands just before the 3, so equal messages keep their order
        // of arrival.
        msgs_.insert(at, std::move(item));
    } else {
        msgs_.push_back(std::move(item));
        SortLocked();
    }
    return static_cast<int>(msgs_.size());
}

template <class P>
bool TagMsgList::TakeFirst(P pred, TagMsgFields& out) {
    // Ownership moves out under the lock. The copy to out and the destruction of the message
    // follow once the lock is released, when no other thread can reach the message.
    Item taken;
    {
        std::lock_guard<std::mutex> lk(lock_);
        auto it = std::find_if(msgs_.begin(), msgs_.end(), [&](const Item& m) { return pred(*m); });
        if (it == msgs_.end()) return false;
        taken = std::move(*it);
        msgs_.erase(it);
    }
    out = *taken;
    return true;
}

template <class P>
int TagMsgList::RemoveAll(P pred) {
    std::lock_guard<std::mutex> lk(lock_);
    const size_t before = msgs_.size();
    // The partition must be stable: the messages that stay keep their order, which both first in
    // first out and sorted_ depend on.
    auto keep = std::stable_partition(msgs_.begin(), msgs_.end(), [&](const Item& m) { return !pred(*m); });
    msgs_.erase(keep, msgs_.end());
    return static_cast<int>(before - msgs_.size());
}

template <class P>
int TagMsgList::CountIf(P pred) {
    std::lock_guard<std::mutex> lk(lock_);
    return static_cast<int>(std::count_if(msgs_.begin(), msgs_.end(), [&](const Item& m) { return pred(*m); }));
}

bool TagMsgList::Recv(TagMsgFields& out) {
    return TakeFirst([](const TagMsgFields&) { return true; }, out);
}

bool TagMsgList::RecvForType(const TagVar& value, TagMsgFields& out) {
    return TakeFirst([&](const TagMsgFields& m) { return TypeMatch(m, value); }, out);
}

bool TagMsgList::RecvForField(int n, const TagVar& value, TagMsgFields& out) {
    return TakeFirst([&](const TagMsgFields& m) { return FieldMatch(m, n, value); }, out);
}

bool TagMsgList::RecvFor2Field(int col1, const TagVar& v1, bool either, int col2, const TagVar& v2,
                               TagMsgFields& out) {
    return TakeFirst(
        [&](const TagMsgFields& m) {
            // A negative column passes this test and means the type. A message lacking one of the
            // columns is refused even when a single match would do: with count 2, columns 0 and 3
            // never match.
            if (m.count <= col1 || m.count <= col2) return false;
            const TagVar& a = col1 < 0 ? m.type : m.fields[col1];
            const TagVar& b = col2 < 0 ? m.type : m.fields[col2];
            const bool ea = TagVar::Equals(a, v1) != 0;
            if (either) return ea || TagVar::Equals(b, v2) != 0;
            return ea && TagVar::Equals(b, v2) != 0;
        },
        out);
}

// The pointer is good only while the lock is held. Selectors below -2 find nothing, since
// FieldMatch refuses negative indexes.
TagMsgFields* TagMsgList::Select(int selector, const TagVar& value) {
    for (Item& m : msgs_) {
        if (selector == -1) return m.get();
        if (selector == -2 ? TypeMatch(*m, value) : FieldMatch(*m, selector, value)) return m.get();
    }
    return nullptr;
}

bool TagMsgList::Read(int selector, const TagVar& value, TagMsgFields& out) {
    TagMsgFields copy;
    {
        std::lock_guard<std::mutex> lk(lock_);
        TagMsgFields* m = Select(selector, value);
        if (!m) return false;
        // Copied under the lock, because another thread may take and free the message as soon as
        // the lock is released.
        copy = *m;
    }
    out = copy;
    return true;
}

int TagMsgList::ReadFor(int matchIndex, const TagVar& value, int outIndex, std::string& text) {
    constexpr size_t kTextCap = 2047;
    text.clear();
    int accepted = 0;
    std::lock_guard<std::mutex> lk(lock_);
    for (const Item& m : msgs_) {
        bool take;
        // Apart from -1, an index for which the message has no field accepts it: index 3 takes a
        // message of count 3 or less whatever the value.
        if (matchIndex == -1) take = TypeMatch(*m, value);
        else if (matchIndex >= 0 && matchIndex < m->count) take = FieldMatch(*m, matchIndex, value);
        else take = true;
        if (!take) continue;
        std::string piece;
        if (outIndex == -1) m->type.ToText(piece, false);
        else if (outIndex >= 0 && outIndex < m->count) m->fields[outIndex].ToText(piece, false);
        // A piece that does not fit is left out but still counted, and a later, shorter one may
        // still go in. The comma depends on accepted, so a message without the output field leaves
        // an empty place: a, nothing, c gives "a,,c".
        if (text.size() + piece.size() < kTextCap) {
            if (accepted > 0) text += ',';
            text += piece;
        }
        ++accepted;
    }
    // The comma is not counted in the test above; the text stays within the cap.
    if (text.size() > kTextCap) text.resize(kTextCap);
    return accepted;
}

int TagMsgList::Write(int selector, const TagVar& value, int writeIndex, const TagVar& newValue) {
    std::lock_guard<std::mutex> lk(lock_);
    TagMsgFields* m = Select(selector, value);
    if (!m) return 0;
    // The result 1 says that a message was selected; an index at or past its count writes nothing.
    if (writeIndex < 0) m->type.Assign(newValue);
    else if (writeIndex < m->count) m->fields[writeIndex].Assign(newValue);
    // The new value may sit in an order column, so the list is sorted again, which also applies an
    // order set since the last sort.
    if (!order_.empty()) SortLocked();
    return 1;
}

int TagMsgList::Clear() {
    return RemoveAll([](const TagMsgFields&) { return true; });
}

int TagMsgList::ClearFrom(int line) {
    return RemoveAll([line](const TagMsgFields& m) { return m.sender == line; });
}

int TagMsgList::ClearForType(const TagVar& value) {
    return RemoveAll([&](const TagMsgFields& m) { return TypeMatch(m, value); });
}

int TagMsgList::ClearForField(int n, const TagVar& value) {
    return RemoveAll([&](const TagMsgFields& m) { return FieldMatch(m, n, value); });
}

int TagMsgList::GetNum() {
    std::lock_guard<std::mutex> lk(lock_);
    return static_cast<int>(msgs_.size());
}

int TagMsgList::GetNumForType(const TagVar& value) {
    return CountIf([&](const TagMsgFields& m) { return TypeMatch(m, value); });
}

int TagMsgList::GetNumForField(int n, const TagVar& value) {
    return CountIf([&](const TagMsgFields& m) { return FieldMatch(m, n, value); });
}

int TagMsgList::Count(int index, TagVar& map) {
    std::vector<TagVar> keys;
    {
        std::lock_guard<std::mutex> lk(lock_);
        for (const Item& m : msgs_)
            if (const TagVar* v = m->Column(index)) keys.push_back(*v);
    }
    int fresh = 0;
    // The list is unlocked by now and the tally uses the copied keys. Starting from an empty map,
    // A, B, A gives A 2 and B 1 and returns 2. An entry that is not an integer is overwritten with
    // 1 and counts as new.
    for (const TagVar& k : keys) {
        map.UpdateItem(k, [&fresh](TagVar& e) {
            if (e.type == kVarInt) {
                e.SetInt(e.intVal + 1);
            } else {
                e.Assign(TagVar().AssignInt(1));
                ++fresh;
            }
        });
    }
    return fresh;
}

int TagMsgList::SetOrderBy(int column, int direction) {
    if (column < -1 || column >= kMsgFieldCount) return -1;
    std::lock_guard<std::mutex> lk(lock_);
    auto it = std::find_if(order_.begin(), order_.end(), [column](const TagOrderCol& c) { return c.column == column; });
    // Direction 0 means ascending, a positive one descending, and a negative one drops the column.
    // A column already present keeps its rank, which matters because earlier columns decide first.
    if (direction >= 0) {
        if (it != order_.end()) it->descending = direction != 0;
        else order_.push_back({column, direction != 0});
    } else if (it != order_.end()) {
        order_.erase(it);
    }
    sorted_ = false;
    return 0;
}

int TagMsgList::Sort() {
    std::lock_guard<std::mutex> lk(lock_);
    if (order_.empty()) return 0;
    SortLocked();
    return 1;
}

// The first column that differs decides. Fields are read without a look at count, because those
// above it stay null in the copy Send stores. Messages equal in every column give false both ways,
// as the sort and upper_bound require.
bool TagMsgList::Before(const TagMsgFields& a, const TagMsgFields& b) const {
    for (const TagOrderCol& c : order_) {
        const TagVar& va = c.column < 0 ? a.type : a.fields[c.column];
        const TagVar& vb = c.column < 0 ? b.type : b.fields[c.column];
        if (TagVar::Equals(va, vb)) continue;
        return c.descending ? TagVar::Greater(va, vb) != 0 : TagVar::Less(va, vb) != 0;
    }
    return false;
}

void TagMsgList::SortLocked() {
    std::stable_sort(msgs_.begin(), msgs_.end(), [this](const Item& a, const Item& b) { return Before(*a, *b); });
    sorted_ = true;
}

namespace {
using Queues = std::array<TagMsgList, kMsgQueues>;
// The void pointer still destroys the array correctly, since shared_ptr keeps the deleter made
// here. The type is lost, so QueueOf must name the same Queues.
std::shared_ptr<void> MakeQueues() { return std::make_shared<Queues>(); }
const CommandGlobalMaker kGlobalQueuesMaker = SetCommandGlobalMaker(CommandGlobal::GlobalMsgQueues, &MakeQueues);
const CommandGlobalMaker kInterLineQueuesMaker = SetCommandGlobalMaker(CommandGlobal::InterLineQueues, &MakeQueues);

TagMsgList* QueueOf(CommandGlobal which, int queue) {
    return queue >= 0 && queue < kMsgQueues ? &CommandGlobalRef<Queues>(which)[size_t(queue)] : nullptr;
}
}  // namespace

TagMsgList* GlobalMsgQueue(int queue) { return QueueOf(CommandGlobal::GlobalMsgQueues, queue); }

TagMsgList* InterLineQueue(int queue) { return QueueOf(CommandGlobal::InterLineQueues, queue); }
