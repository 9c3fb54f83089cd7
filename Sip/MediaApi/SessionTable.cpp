#include "SessionTable.h"

#include "Channel.h"
#include "PlayerRS.h"
#include "RSBase.h"
#include "RecorderRS.h"
#include "Session.h"

#include <atomic>

namespace {
std::mutex g_tableLife;
std::unique_ptr<TagSessionTable> g_tableObj;
std::atomic<TagSessionTable*> g_table{nullptr};

uint32_t HandleValue(void* h) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(h);
    return (v == 0 || v > 0x7FFFFFFF) ? 0 : uint32_t(v);
}
}  // namespace

TagSessionTable* SessionTable() { return g_table.load(std::memory_order_acquire); }

void SessionTableAttach(TagMedialDriver* driver) {
    std::lock_guard<std::mutex> g(g_tableLife);
    if (g_tableObj || !driver) return;
    g_tableObj = std::make_unique<TagSessionTable>(driver);
    driver->AddHolder(g_tableObj.get());
    g_table.store(g_tableObj.get(), std::memory_order_release);
}

void SessionTableDetach() {
    std::lock_guard<std::mutex> g(g_tableLife);
    g_table.store(nullptr, std::memory_order_release);
    g_tableObj.reset();
}

TagSessionTable::TagSessionTable(TagMedialDriver* driver) : driver_(driver) {}

TagSessionTable::~TagSessionTable() {
    std::map<uint32_t, std::unique_ptr<TagPlayRS>> players;
    std::map<uint32_t, std::unique_ptr<TagRecordRS>> recorders;
    std::map<uint32_t, std::unique_ptr<TagSession>> sessions;
    {
        std::lock_guard<std::mutex> g(lock_);
        players.swap(players_);
        recorders.swap(recorders_);
    }
    players.clear();    // each stops and leaves the sessions
    recorders.clear();  // each writes the rest of its file
    driver_->RemoveHolder(this);
    {
        std::lock_guard<std::mutex> g(lock_);
        sessions.swap(sessions_);
    }
    sessions.clear();
}

void TagSessionTable::ForgetChannel(TagChannel* ch) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& [h, s] : sessions_) s->Remove(ch, ch->SendStream(), ch->RecvStream());
}

void TagSessionTable::RemoveRSFromSessions(TagRSBase* stream) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& [h, s] : sessions_) s->RemoveRS(stream);
}

template <class T>
T* TagSessionTable::Find(std::map<uint32_t, std::unique_ptr<T>>& m, void* handle) {
    auto it = m.find(HandleValue(handle));
    return it == m.end() ? nullptr : it->second.get();
}

template <class T>
std::unique_ptr<T> TagSessionTable::Unlist(std::map<uint32_t, std::unique_ptr<T>>& m, void* handle) {
    auto it = m.find(HandleValue(handle));
    if (it == m.end()) return nullptr;
    std::unique_ptr<T> obj = std::move(it->second);
    m.erase(it);
    return obj;
}

template <class T>
void* TagSessionTable::List(std::map<uint32_t, std::unique_ptr<T>>& m, std::unique_ptr<T> obj) {
    std::lock_guard<std::mutex> g(lock_);
    uint32_t h;
    do {
        h = driver_->NewHandle();
    } while (m.count(h));
    m.emplace(h, std::move(obj));
    return reinterpret_cast<void*>(uintptr_t(h));
}

void* TagSessionTable::CreateSession() { return List(sessions_, std::make_unique<TagSession>()); }

TagSession* TagSessionTable::FindSession(void* handle) {
    std::lock_guard<std::mutex> g(lock_);
    return Find(sessions_, handle);
}

std::unique_ptr<TagSession> TagSessionTable::UnlistSession(void* handle) {
    std::lock_guard<std::mutex> g(lock_);
    return Unlist(sessions_, handle);
}

void* TagSessionTable::CreatePlayer(const std::string& fileName) {
    auto p = std::make_unique<TagPlayRS>(
        &driver_->Ctrl(), [this](TagRSBase* s) { RemoveRSFromSessions(s); }, fileName);
    if (p->Remaining() <= 0) return nullptr;
    return List(players_, std::move(p));
}

TagPlayRS* TagSessionTable::FindPlayer(void* handle) {
    std::lock_guard<std::mutex> g(lock_);
    return Find(players_, handle);
}

std::unique_ptr<TagPlayRS> TagSessionTable::UnlistPlayer(void* handle) {
    std::lock_guard<std::mutex> g(lock_);
    return Unlist(players_, handle);
}

void* TagSessionTable::CreateRecorder(const std::string& fileName) {
    auto r = std::make_unique<TagRecordRS>(
        &driver_->Ctrl(), [this](TagRSBase* s) { RemoveRSFromSessions(s); }, fileName);
    return List(recorders_, std::move(r));
}

TagRecordRS* TagSessionTable::FindRecorder(void* handle) {
    std::lock_guard<std::mutex> g(lock_);
    return Find(recorders_, handle);
}

std::unique_ptr<TagRecordRS> TagSessionTable::UnlistRecorder(void* handle) {
    std::lock_guard<std::mutex> g(lock_);
    return Unlist(recorders_, handle);
}
