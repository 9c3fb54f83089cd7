#include "MedialDriver.h"

#include "Channel.h"
#include "MediaGlobals.h"
#include "EngineLog.h"

#include <algorithm>
#include <atomic>
#include <sys/stat.h>

namespace {
std::mutex g_lifeLock;
std::unique_ptr<TagMedialDriver> g_driverObj;
std::atomic<TagMedialDriver*> g_driver{nullptr};
}  // namespace

TagMedialDriver* Driver() { return g_driver.load(std::memory_order_acquire); }

int DriverInit(bool startClock) {
    std::lock_guard<std::mutex> g(g_lifeLock);
    if (g_driverObj) return 2;
    if (g_maxChns.load() < 4) g_maxChns = 4;
    g_driverObj = std::make_unique<TagMedialDriver>(g_maxChns.load(), startClock);
    if (g_maxChns.load() < 10) g_minFill = 2;
    g_driver.store(g_driverObj.get(), std::memory_order_release);
    return 0;
}

void DriverExit() {
    std::lock_guard<std::mutex> g(g_lifeLock);
    g_driver.store(nullptr, std::memory_order_release);
    g_driverObj.reset();
}

TagMedialDriver::TagMedialDriver(int maxChannels, bool startClock) : maxChns(maxChannels) {
    if (!MediaLogOpen()) {
        ::mkdir("log", 0755);  // the log's folder, when the program has none yet
        OpenMediaLog();
    }
    MediaLog("TagMedialDriver Start", "HbrMediaApi Ver1.06p");
    ctrl_ = std::make_unique<TagThreadCtrl>(WorkerCountFor(maxChns), startClock);
}

TagMedialDriver::~TagMedialDriver() {
    // Channels the caller left behind end here, before the workers that tick them.
    std::map<uint32_t, std::unique_ptr<TagChannel>> left;
    {
        std::lock_guard<std::mutex> g(lock_);
        left.swap(channels_);
    }
    if (!left.empty()) MediaLog("TagMedialDriver", "%d channels left at exit", int(left.size()));
    left.clear();
    ctrl_.reset();
    MediaLog("TagMedialDriver", "Close.");
    CloseMediaLog();
}

uint32_t TagMedialDriver::NewHandle() {
    // Caller holds lock_ or the handle's own list lock; ids of all families come from here.
    static std::atomic<uint32_t> next{1};
    uint32_t h = next.fetch_add(1);
    if (h == 0 || h > 0x7FFFFFFF) {
        next = 2;
        h = 1;
    }
    return h;
}

int TagMedialDriver::CreateChannel(bool external, void** handle) {
    *handle = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (int(channels_.size()) >= maxChns) return -1;
    }
    std::unique_ptr<TagChannel> ch;
    if (external)
        ch = std::make_unique<TagExtenChannel>(this);
    else
        ch = std::make_unique<TagRtpChannel>(this);
    std::lock_guard<std::mutex> g(lock_);
    if (int(channels_.size()) >= maxChns) return -1;
    uint32_t h;
    do {
        h = NewHandle();
    } while (channels_.count(h));
    channels_.emplace(h, std::move(ch));
    *handle = reinterpret_cast<void*>(uintptr_t(h));
    return 0;
}

TagChannel* TagMedialDriver::FindChannel(void* handle) {
    const uintptr_t h = reinterpret_cast<uintptr_t>(handle);
    std::lock_guard<std::mutex> g(lock_);
    auto it = channels_.find(uint32_t(h));
    if (h == 0 || h > 0x7FFFFFFF || it == channels_.end()) return nullptr;
    return it->second.get();
}

std::unique_ptr<TagChannel> TagMedialDriver::UnlistChannel(void* handle) {
    const uintptr_t h = reinterpret_cast<uintptr_t>(handle);
    if (h == 0 || h > 0x7FFFFFFF) return nullptr;
    std::lock_guard<std::mutex> g(lock_);
    auto it = channels_.find(uint32_t(h));
    if (it == channels_.end()) return nullptr;
    std::unique_ptr<TagChannel> ch = std::move(it->second);
    channels_.erase(it);
    return ch;
}

int TagMedialDriver::ChannelCount() {
    std::lock_guard<std::mutex> g(lock_);
    return int(channels_.size());
}

void TagMedialDriver::AddHolder(TagChannelHolder* h) {
    std::lock_guard<std::mutex> g(lock_);
    holders_.push_back(h);
}

void TagMedialDriver::RemoveHolder(TagChannelHolder* h) {
    std::lock_guard<std::mutex> g(lock_);
    holders_.erase(std::remove(holders_.begin(), holders_.end(), h), holders_.end());
}

void TagMedialDriver::RemoveFromSessions(TagChannel* ch) {
    std::lock_guard<std::mutex> g(lock_);
    for (TagChannelHolder* h : holders_) h->ForgetChannel(ch);
}
