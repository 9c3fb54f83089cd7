// The call object of a virtual line: a line without a telephone network whose audio is the PC's
// sound card. Prompts play on the speaker (the base play operations), recordings come from the
// microphone, keys are what was typed into the line's keys cell, and a bridge joins the sound
// card to a SIP line's media through an external channel of the media engine.
#pragma once
#include "LineCall.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class SoundIn;
class SoundOut;

class TagVirCall : public TagLineCall {
public:
    TagVirCall(int global, TagHbCard* card);
    ~TagVirCall() override;

    void ClearKeys() override;
    int KeysLen() override;
    // Records the microphone until the time (seconds, 0 none) is up, a key comes (stopOnKey) or
    // the line stops: 0, -2 the file cannot be created, or the recorder's negative start code.
    int Record(const std::string& file, int seconds, int stopOnKey) override;
    // Links to a SIP line: -1 negative or own line, -200 not a SIP line, else AttachPeer's result.
    int LinkTo(int line, int flag) override;
    int UnlinkTo(int line, int flag) override;
    int UnlinkAll() override;
    int AttachPeer(TagLineCall* peer) override;
    int DetachPeer() override;
    // Starts the bridge: 0, -1 no microphone, -2 no speaker.
    int StartRtp() override;
    int EndRtp() override;

    bool BridgeRunning() const { return running_; }

private:
    void MicLoop();
    void SpeakerLoop();
    void* Channel() const;

    int monitorLine_;
    std::mutex bridgeLock_;
    std::unique_ptr<SoundIn> mic_;
    std::unique_ptr<SoundOut> speaker_;
    std::thread micThread_, speakerThread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> endBridge_{false};
};
