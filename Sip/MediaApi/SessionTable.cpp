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
    players_.TakeAll().clear();    // each stops and leaves the sessions
    recorders_.TakeAll().clear();  // each writes the rest of its file
    driver_->RemoveHolder(this);
    sessions_.TakeAll().clear();
}

void TagSessionTable::ForgetChannel(TagChannel* ch) {
    sessions_.ForEach([ch](TagSession* s) { s->Remove(ch, ch->SendStream(), ch->RecvStream()); });
}

void TagSessionTable::RemoveRSFromSessions(TagRSBase* stream) {
    sessions_.ForEach([stream](TagSession* s) { s->RemoveRS(stream); });
}

void* TagSessionTable::CreateSession() { return sessions_.List(std::make_unique<TagSession>()); }
TagSession* TagSessionTable::FindSession(void* handle) { return sessions_.Find(handle); }
std::unique_ptr<TagSession> TagSessionTable::UnlistSession(void* handle) { return sessions_.Unlist(handle); }

void* TagSessionTable::CreatePlayer(const std::string& fileName) {
    auto p = std::make_unique<TagPlayRS>(
        &driver_->Ctrl(), [this](TagRSBase* s) { RemoveRSFromSessions(s); }, fileName);
    if (p->Remaining() <= 0) return nullptr;
    return players_.List(std::move(p));
}

TagPlayRS* TagSessionTable::FindPlayer(void* handle) { return players_.Find(handle); }
std::unique_ptr<TagPlayRS> TagSessionTable::UnlistPlayer(void* handle) { return players_.Unlist(handle); }

void* TagSessionTable::CreateRecorder(const std::string& fileName) {
    auto r = std::make_unique<TagRecordRS>(
        &driver_->Ctrl(), [this](TagRSBase* s) { RemoveRSFromSessions(s); }, fileName);
    return recorders_.List(std::move(r));
}

TagRecordRS* TagSessionTable::FindRecorder(void* handle) { return recorders_.Find(handle); }
std::unique_ptr<TagRecordRS> TagSessionTable::UnlistRecorder(void* handle) { return recorders_.Unlist(handle); }
