#include "ChannelNotify.h"

void TagChannelNotify::Set(Fn fn, int cookie) {
    std::lock_guard<std::mutex> g(lock_);
    fn_ = fn;
    cookie_ = cookie;
}

void TagChannelNotify::Announce() {
    std::lock_guard<std::mutex> g(lock_);
    if (fn_) fn_(cookie_);
}
