// Arrival order across the processing threads. Each received message gets a ticket as it leaves
// the receive queue; a step that must not overtake an earlier message (handing it on to the
// application in proxy work type) waits until every earlier ticket is done. The other steps run
// in parallel as before.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

class TagArrivalOrder {
public:
    // Longest wait for earlier messages; past it the message goes on and a line is logged.
    static constexpr int kWaitLimitMs = 1000;

    // One message's place in the order; done at the latest when it is destroyed.
    class Ticket {
    public:
        Ticket() = default;   // outside any order: waits for nothing
        Ticket(Ticket&& other) noexcept { *this = std::move(other); }
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() { Done(); }

        // Blocks until every earlier ticket is done (at most kWaitLimitMs): true in turn.
        bool WaitTurn();
        // This message no longer holds later ones back.
        void Done();

    private:
        friend class TagArrivalOrder;
        Ticket(TagArrivalOrder* owner, uint64_t number) : owner_(owner), number_(number) {}
        TagArrivalOrder* owner_ = nullptr;
        uint64_t number_ = 0;
    };

    // The next ticket; taken while the message leaves the queue, so tickets follow arrival.
    Ticket Issue();

private:
    void Finish(uint64_t number);
    bool Wait(uint64_t number);

    std::mutex lock_;
    std::condition_variable turn_;
    uint64_t issued_ = 0;
    uint64_t firstOpen_ = 0;         // every ticket below it is done
    std::set<uint64_t> doneAhead_;   // done tickets above firstOpen_
};
