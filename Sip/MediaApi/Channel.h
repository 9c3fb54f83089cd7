// Channels: the engine's end of one line's audio, a receive (producer) and a send (consumer)
// stream. An RTP channel talks to an RTP peer; an external channel exchanges A-law bytes with
// the application.
#pragma once
#include "ChannelNotify.h"
#include "FrameRing.h"
#include "IpAddrRec.h"

#include <atomic>
#include <memory>
#include <mutex>

class TagMedialDriver;
class TagRSBase;
class TagSendBase;
class TagHrtp;

class TagChannel {
public:
    explicit TagChannel(TagMedialDriver* driver);
    virtual ~TagChannel();
    TagChannel(const TagChannel&) = delete;
    TagChannel& operator=(const TagChannel&) = delete;

    virtual void End() {}
    virtual int GetDtmf(char*, int) { return 0; }
    virtual int SendDtmf(const char*, int) { return 0; }
    virtual int GetCounts(int* received, int* sent) {
        *received = 0;
        *sent = 0;
        return -3;
    }
    virtual int Reset();

    TagRSBase* RecvStream() const { return recv_.get(); }
    TagSendBase* SendStream() const { return send_.get(); }
    // The channel's news to the application; players started to it keep a share, so a player
    // that outlives the channel still announces safely.
    const std::shared_ptr<TagChannelNotify>& Notifier() const { return notify_; }
    void SetNotify(TagChannelNotify::Fn fn, int cookie);

protected:
    // Stops the streams, takes them out of every session, player and recorder and off their
    // workers.
    void StopStreams();
    void DeleteStreams();

    std::unique_ptr<TagRSBase> recv_;
    std::unique_ptr<TagSendBase> send_;
    TagMedialDriver* driver_;
    const std::shared_ptr<TagChannelNotify> notify_ = std::make_shared<TagChannelNotify>();
};

class TagRtpChannel : public TagChannel {
public:
    explicit TagRtpChannel(TagMedialDriver* driver);
    ~TagRtpChannel() override;

    // 0; -1/-2 from the RTP session; -3 when the payload type is unknown or cannot be sent.
    int Start(const TagIpAddrRec& local, const TagIpAddrRec& remote, int payloadType,
              int telephoneEvent);
    // The IP (host order, 0 none) the call's SIP messages come from: starts afterwards may
    // follow a source on it besides the signalled IP.
    void SetSipPeer(uint32_t ip) { sipPeer_ = ip; }
    void End() override;
    int GetDtmf(char* buf, int capacity) override;
    int SendDtmf(const char* digits, int length) override;
    int GetCounts(int* received, int* sent) override;
    TagHrtp* Rtp() const { return rtp_.get(); }

private:
    std::unique_ptr<TagHrtp> rtp_;
    std::atomic<uint32_t> sipPeer_{0};
};

class TagExtenChannel : public TagChannel {
public:
    explicit TagExtenChannel(TagMedialDriver* driver) : TagChannel(driver) {}
    ~TagExtenChannel() override;

    int Start();
    void End() override;
    // Pushed A-law bytes become the channel's received audio: 0, -3 when refused.
    int PushData(const unsigned char* data, int len);
    // Exactly *len bytes of the mixed output, or none (*len = 0).
    void GetData(unsigned char* buf, int* len);

private:
    // The application's calls against a restart or end of the channel's streams.
    std::mutex appLock_;
    TagFrameRing::Cursor appCursor_;
};
