// What the engine needs of a line's call object. The line layer derives its SIP and virtual
// lines from this class and adds the telephony operations.
#pragma once
#include "CallWake.h"

#include <atomic>
#include <cstdint>
#include <string>

// The line's thread, inside a command's wait: runs what another thread asked to read of the
// variables of the line whose flow runs here (TagTelBasic::ReadOnLine); nothing outside a run.
void ServeWaitingReads();

class TagHbCall {
public:
    virtual ~TagHbCall() = default;

    // Below 0: the line's device failed to start; a flow is then not compiled.
    virtual int Status() const { return 0; }
    // 0 virtual (sound card), 6 SIP.
    virtual int LineType() const { return 6; }
    // -1 initial, 0 dialling, 1 talking, 2 hung up, 6 ringing, 11 dialling failed, 12 hang-up
    // taken by the handler.
    virtual int CallState() const { return callState.load(); }
    // A change keeps the state before it (a line that hung up after talking shows 1 here).
    virtual void SetCallState(int s) {
        int old = callState.exchange(s);
        if (old == s) return;
        prevState.store(old);
        Wake();
    }
    int PrevCallState() const { return prevState.load(); }
    // Waits inside commands end when this is set.
    virtual void SetStop(bool on) {
        stopFlag.store(on);
        Wake();
    }
    bool IsStopped() const { return stopFlag.load(); }
    // Ends the call (the line's thread): the state becomes 2, hung up.
    virtual void Hangup() { SetCallState(2); }
    // Ends the call because its line is stopped, before the flow's handlers run: as Hangup(),
    // but what the handlers may still want of the call (who called whom) stays readable.
    virtual void HangupForStop() { Hangup(); }

    // A command that waits sleeps until the line is woken: by a stop, a change of the call
    // state, a hang-up request and whatever else the line announces. The wakes so far;
    // WaitWake returns once a wake comes after mark, or after ms.
    virtual uint64_t WakeMark() const { return wake_.Mark(); }
    // What another thread asked to read of the flow's variables is served first.
    void WaitWake(uint64_t mark, int ms) const {
        ServeWaitingReads();
        SleepUntilWake(mark, ms);
    }
    // Any thread.
    virtual void Wake() { wake_.Notify(); }
    virtual void Log(const std::string& text);
    // Lets the line look at its call, so that a peer's hang-up is noticed; 1 while talking.
    virtual int PollState() { return CallState() == 1 ? 1 : 0; }

protected:
    // WaitWake's sleep, on whatever wakes the line.
    virtual void SleepUntilWake(uint64_t mark, int ms) const { wake_.Wait(mark, ms); }

    std::atomic<int> callState{-1};
    std::atomic<int> prevState{-1};
    std::atomic<bool> stopFlag{false};

private:
    CallWake wake_;
};

// A line that does nothing (test tool, unit tests).
class TagNullCall : public TagHbCall {};
