// The handle tables of sessions, players and recorders. A channel that ends leaves every
// session through the driver (TagChannelHolder); a player or recorder that stops leaves them
// through RemoveRSFromSessions.
#pragma once
#include "HandleTable.h"
#include "MedialDriver.h"

#include <memory>
#include <string>

class TagSession;
class TagPlayRS;
class TagRecordRS;
class TagRSBase;

class TagSessionTable : public TagChannelHolder {
public:
    explicit TagSessionTable(TagMedialDriver* driver);
    // Whatever the caller left listed is stopped and deleted (recordings are completed).
    ~TagSessionTable() override;
    TagSessionTable(const TagSessionTable&) = delete;
    TagSessionTable& operator=(const TagSessionTable&) = delete;

    void ForgetChannel(TagChannel* ch) override;
    void RemoveRSFromSessions(TagRSBase* stream);

    void* CreateSession();
    TagSession* FindSession(void* handle);
    std::unique_ptr<TagSession> UnlistSession(void* handle);

    // The player is listed only when its file gave audio; null otherwise.
    void* CreatePlayer(const std::string& fileName);
    TagPlayRS* FindPlayer(void* handle);
    std::unique_ptr<TagPlayRS> UnlistPlayer(void* handle);

    void* CreateRecorder(const std::string& fileName);
    TagRecordRS* FindRecorder(void* handle);
    std::unique_ptr<TagRecordRS> UnlistRecorder(void* handle);

    TagMedialDriver* Driver() const { return driver_; }

private:
    TagMedialDriver* driver_;
    TagHandleTable<TagSession> sessions_;
    TagHandleTable<TagPlayRS> players_;
    TagHandleTable<TagRecordRS> recorders_;
};

// The table of the running engine, or null (made right after the driver, deleted before it).
TagSessionTable* SessionTable();
void SessionTableAttach(TagMedialDriver* driver);
void SessionTableDetach();
