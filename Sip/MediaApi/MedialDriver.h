// The one engine object: the channel table with its handles, the worker pool, and the links to
// whatever holds channels (sessions).
#pragma once
#include "HandleTable.h"
#include "ThreadCtrl.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TagChannel;

// Something that keeps channels and must let go of one that ends (a session).
class TagChannelHolder {
public:
    virtual ~TagChannelHolder() = default;
    virtual void ForgetChannel(TagChannel* ch) = 0;
};

class TagMedialDriver {
public:
    // startClock false: the media workers keep no pace (tests tick by hand).
    explicit TagMedialDriver(int maxChannels, bool startClock = true);
    ~TagMedialDriver();
    TagMedialDriver(const TagMedialDriver&) = delete;
    TagMedialDriver& operator=(const TagMedialDriver&) = delete;

    // Makes and lists a channel; *handle = its handle, or null with -1 when the table is full.
    int CreateChannel(bool external, void** handle);
    TagChannel* FindChannel(void* handle);
    // Unlists the channel; the caller deletes it outside the lock. Null when unknown.
    std::unique_ptr<TagChannel> UnlistChannel(void* handle);
    int ChannelCount();

    void AddHolder(TagChannelHolder* h);
    void RemoveHolder(TagChannelHolder* h);
    // Every holder forgets the channel (a channel that ends leaves every session).
    void RemoveFromSessions(TagChannel* ch);

    TagThreadCtrl& Ctrl() { return *ctrl_; }
    const int maxChns;

private:
    std::mutex lock_;  // the holders
    TagHandleTable<TagChannel> channels_;
    std::vector<TagChannelHolder*> holders_;
    std::unique_ptr<TagThreadCtrl> ctrl_;
};

// The driver of the process, or null before ms_init and after ms_exit.
TagMedialDriver* Driver();
// ms_init / ms_exit: 0, or 2 when a driver exists already.
int DriverInit(bool startClock = true);
void DriverExit();
