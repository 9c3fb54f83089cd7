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
    auto left = channels_.TakeAll();
    if (!left.empty()) MediaLog("TagMedialDriver", "%d channels left at exit", int(left.size()));
    left.clear();
    ctrl_.reset();
    MediaLog("TagMedialDriver", "Close.");
    CloseMediaLog();
}

int TagMedialDriver::CreateChannel(bool external, void** handle) {
    *handle = nullptr;
    if (int(channels_.Size()) >= maxChns) return -1;
    std::unique_ptr<TagChannel> ch;
    if (external)
        ch = std::make_unique<TagExtenChannel>(this);
    else
        ch = std::make_unique<TagRtpChannel>(this);
    *handle = channels_.List(std::move(ch), size_t(maxChns));
    return *handle ? 0 : -1;
}

TagChannel* TagMedialDriver::FindChannel(void* handle) { return channels_.Find(handle); }

std::unique_ptr<TagChannel> TagMedialDriver::UnlistChannel(void* handle) { return channels_.Unlist(handle); }

int TagMedialDriver::ChannelCount() { return int(channels_.Size()); }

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
