// A player: a producer stream that plays one WAV file, loaded whole when it is made (players of
// the same file share its audio), one 20 ms frame per frame tick, to a channel's send stream or
// into a session.
#pragma once
#include "ChannelNotify.h"
#include "RSBase.h"
#include "WavReader.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TagChannel;
class TagSession;
class TagThreadCtrl;

class TagPlayRS : public TagRecvBase {
public:
    // leaveSessions removes a stream from every session of the engine.
    TagPlayRS(TagThreadCtrl* ctrl, std::function<void(TagRSBase*)> leaveSessions, const std::string& fileName);
    ~TagPlayRS() override;

    int Tick() override;
    // Stops playing and detaches from the channel or session; the position is kept.
    void Stop() override;

    // 0, or -10 when nothing is left to play. A player plays to one target: a second start
    // moves it there. Played to a channel, its end is announced to notify (the channel's).
    int StartToChannel(TagChannel* channel, TagRSBase* channelSend,
                       std::shared_ptr<TagChannelNotify> notify = nullptr);
    // To the channel's send stream, its end announced to the channel's application.
    int StartToChannel(TagChannel* channel);
    int StartToSession(TagSession* session);

    int Format() const { return format_; }
    int Remaining() const;
    const std::string& FileName() const { return fileName_; }

private:
    int Feed();
    // One frame of frame bytes from the position (playLock_ held).
    int FeedFrame(int frame);
    void Detach();
    // Leaves the channel or session it plays to.
    void LeaveTargets();

    std::string fileName_;
    int format_ = media::kWavNotOpened;
    TagThreadCtrl* ctrl_;
    std::function<void(TagRSBase*)> leaveSessions_;
    TagSession* session_ = nullptr;
    std::shared_ptr<const media::WavAudio> wav_;  // shared with the players of the same file
    mutable std::mutex playLock_;  // position and remaining
    int position_ = 0;
    int remaining_ = 0;
    std::shared_ptr<TagChannelNotify> notify_;  // of the channel played to (under playLock_)
};
