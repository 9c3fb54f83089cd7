// Who hears of a channel's news: a player started to the channel ended, or a keypad digit
// (telephone event or in-band tone) was queued for it. The application's function is called on
// the engine's threads, some of them holding a worker's lock, so it must return at once (note
// the news, wake a waiter) and must not call the engine.
#pragma once
#include <mutex>

class TagChannelNotify {
public:
    using Fn = void (*)(int cookie);

    // Replaces the function (null: none). A call in progress ends first, so once this returns
    // a replaced function is no longer called.
    void Set(Fn fn, int cookie);
    void Announce();

private:
    std::mutex lock_;
    Fn fn_ = nullptr;
    int cookie_ = 0;
};
