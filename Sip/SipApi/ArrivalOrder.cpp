#include "ArrivalOrder.h"

#include <chrono>
#include <string>
#include <utility>

#include "SipLogLine.h"

TagArrivalOrder::Ticket& TagArrivalOrder::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        Done();
        owner_ = std::exchange(other.owner_, nullptr);
        number_ = other.number_;
    }
    return *this;
}

bool TagArrivalOrder::Ticket::WaitTurn() { return owner_ ? owner_->Wait(number_) : true; }

void TagArrivalOrder::Ticket::Done() {
    if (TagArrivalOrder* o = std::exchange(owner_, nullptr)) o->Finish(number_);
}

TagArrivalOrder::Ticket TagArrivalOrder::Issue() {
    std::lock_guard<std::mutex> g(lock_);
    return Ticket(this, issued_++);
}

void TagArrivalOrder::Finish(uint64_t number) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (number != firstOpen_) {
            doneAhead_.insert(number);
            return;
        }
        ++firstOpen_;
        while (!doneAhead_.empty() && *doneAhead_.begin() == firstOpen_) {
            doneAhead_.erase(doneAhead_.begin());
            ++firstOpen_;
        }
    }
    turn_.notify_all();
}

bool TagArrivalOrder::Wait(uint64_t number) {
    std::unique_lock<std::mutex> g(lock_);
    if (turn_.wait_for(g, std::chrono::milliseconds(kWaitLimitMs),
                       [&] { return firstOpen_ >= number; }))
        return true;
    const uint64_t behind = number - firstOpen_;
    g.unlock();
    SipLogLine("ArrivalOrder", "earlier message still in work after " +
                                   std::to_string(kWaitLimitMs) + " ms, " +
                                   std::to_string(behind) + " ahead; going on out of order");
    return false;
}
