// The single-instance guard and the program's named events ("<title> Show", "<title> Quit").
// The guard is an flock on a lock file named from the title; an event is an abstract Unix
// datagram socket named from its event name: Set() sends a datagram, the owner Wait()s for one.
#pragma once
#include <string>

namespace plat {

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    // true when this process now holds the lock for title; false when another one does.
    bool Acquire(const std::string& title);
    void Release();

private:
    int fd_ = -1;
};

class NamedEvent {
public:
    NamedEvent() = default;
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Creates the event under name; false when another process already owns it.
    bool Create(const std::string& name);
    // Waits up to ms for the event; true when it was set (consumes every pending set).
    bool Wait(int ms);
    // Sets the event some process created; false when nobody owns it.
    static bool Set(const std::string& name);
    // Readable while a set is pending (-1: not created): for a caller's own poll or event loop.
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace plat
