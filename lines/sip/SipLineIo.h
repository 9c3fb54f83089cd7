// What a SIP line asks of the SIP stack and the media engine, one call per library function it
// uses. The base class calls the libraries; unit tests derive a scripted stack from it.
// Handles of the media engine are the library's small ids carried as void*.
#pragma once
#include <cstdint>
#include <string>

class SipLineIo {
public:
    virtual ~SipLineIo() = default;

    // ---- SIP stack: a channel's state ----
    virtual int CallType(int ch);
    virtual int ChannelState(int ch);
    virtual int OaState(int ch, int& newFlag);
    virtual void ClearOaNewFlag(int ch);
    virtual int AnswerCode(int ch);
    // From and To of the call; empty when the stack has none.
    virtual std::string PeerAddr(int ch);
    virtual std::string MyAddr(int ch);
    // The peer's address ("ip:port") and its last raw message, at most size - 1 bytes: the
    // message's byte count, or the stack's negative code.
    virtual int PeerMsg(int ch, std::string& addr, std::string& msg, int size);
    // SIP INFO digits received since the last call (taken from the stack).
    virtual std::string TakeInfoDigits(int ch);

    // ---- SIP stack: waiting for a channel ----
    // The channel's changes so far; WaitChange returns once the channel changed after the mark
    // (its call type or state as the stack announces it, or a Wake), or after ms.
    virtual uint64_t ChangeMark(int ch);
    virtual void WaitChange(int ch, uint64_t mark, int ms);
    // Any thread: ends the channel's WaitChange (a stop, a reload, a hang-up request).
    virtual void Wake(int ch);

    // ---- SIP stack: offer and answer ----
    virtual std::string PeerSdp(int ch);
    // Peer media of the negotiated SDP; ip is the stack's bounded copy.
    virtual int PeerMedia(int ch, int& payload, std::string& ip, int& port, int& telephoneEvent);
    virtual std::string InitOffer(const std::string& localIp, int rtpPort, int payload);
    // The answer's length (below 1: none; -3 the offer names no codec of ours).
    virtual int SdpAnswer(const std::string& localIp, int rtpPort, const std::string& peerSdp, std::string& out);
    virtual int ProvideOffer(int ch, const std::string& sdp);
    virtual int ProvideAnswer(int ch, const std::string& sdp);

    // ---- SIP stack: call control ----
    virtual int CallOut(int ch, const std::string& caller, const std::string& dest, const std::string& sdp);
    // from: the From address when not empty, else the account's address of record.
    virtual int CallOutByAccount(int ch, int account, const std::string& dest, const std::string& sdp,
                                 const std::string& from);
    virtual int Provisional(int ch, int code);
    virtual int Accept(int ch);
    virtual int Reject(int ch, int code);
    virtual int Bye(int ch);
    virtual int Cancel(int ch);
    virtual int End(int ch);
    virtual int SetDialExText(int ch, const std::string& text);
    // Whether the stack offers the channel new incoming calls.
    virtual int TakeCalls(int ch, bool on);

    // ---- media engine ----
    virtual int ChannelCreate(void*& ch);
    virtual int ChannelStart(void* ch, int payload, int localPort, const std::string& ip, int port, int te);
    virtual int ChannelStop(void* ch);
    virtual int ChannelDestroy(void* ch);
    virtual int ChannelReset(void* ch);
    // Stops or resumes sending on a running channel (a peer that takes no audio for a while).
    virtual int ChannelSetSending(void* ch, bool on);
    // Where a running channel (one started without a peer) sends from now on; its plays and
    // recordings go on. The engine's result.
    virtual int ChannelSetRemote(void* ch, const std::string& ip, int port);
    // The IP the SIP channel sipCh's messages come from (set in peerIp) becomes the only IP
    // besides the signalled one whose RTP sources the media channel may follow; done before
    // the media channel starts. The engine's result (-2: no IPv4 address, only the signalled IP
    // is followed).
    virtual int ChannelFollowSipPeer(void* ch, int sipCh, std::string& peerIp);
    // From now on the end of a player started to the channel and every keypad digit queued for
    // it wake WaitChange of the SIP channel wakeCh; 0 ends that (done before the channel is
    // stopped). The engine's result (-1: unknown channel).
    virtual int ChannelNotify(void* ch, int wakeCh);
    // Up to 64 received keypad digits.
    virtual std::string TakeMediaDigits(void* ch);
    virtual int DtmfDial(void* ch, const std::string& digits);
    // RTP packets received and sent on a channel: the engine's result (-1 no such channel).
    virtual int RecvSendCount(void* ch, int& received, int& sent);
    virtual int PlayCreate(void*& player, const std::string& file);
    virtual int PlayStart(void* player, int mode, void* target);
    virtual int PlayIsEnd(void* player, int& end);
    virtual int PlayStop(void* player);
    virtual int PlayDestroy(void* player);
    virtual int RecCreate(void*& rec, const std::string& file);
    virtual int RecStart(void* rec, int mode, void* target);
    virtual int RecLength(void* rec, int& bytes);
    virtual int RecStop(void* rec);
    virtual int RecDestroy(void* rec);
    // Sessions: channels joined to hear each other (listen: hears without being heard).
    virtual int SessionCreate(void*& session);
    virtual int SessionAdd(void* session, void* ch);
    virtual int SessionListen(void* session, void* ch);
    virtual int SessionRemove(void* session, void* ch);
    virtual int SessionDestroy(void* session);
};

// A media handle as the int the call objects and flows keep, and back.
inline int MediaHandleInt(void* h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }
inline void* MediaHandle(int h) { return reinterpret_cast<void*>(static_cast<intptr_t>(h)); }

// The library-backed instance every SIP line uses unless told otherwise.
SipLineIo& RealSipLineIo();
