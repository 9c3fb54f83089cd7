// Proxy work type: received requests (REGISTER excepted) and answers that match no transaction
// of the stack are queued, parsed, for the application, which takes them as numbered handles,
// edits their header fields and sends them on or answers them. The stack keeps no transaction or
// dialog for this traffic; it only counts Max-Forwards down.
#pragma once
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "../../platform/HandleTable.h"
#include "NetAddr.h"
#include "SipMsg.h"
#include "TuHost.h"

class TagProxyProc {
public:
    static constexpr size_t kCapacity = 1000;   // messages waiting for the application
    static constexpr int kHeldMax = 4096;       // messages the application may hold at once
    static constexpr size_t kWireMax = 10240;   // largest message sent on

    explicit TagProxyProc(ISipTuHost& host) : host_(host) {}

    // 1 when the message may pass (its first Max-Forwards, when there is one, counted down),
    // 0 when it must be dropped (Max-Forwards 0).
    static int MaxForwards(TagSipMsg& msg);
    // The dispatcher's step: 2 queued, 0 dropped (Max-Forwards 0 or a full queue).
    int Take(const TagSipMsg& msg, const TagNetAddr& source);

    // 1 request (text = method), 2 answer (text = code), 0 nothing waits or every handle is held.
    int Recv(std::string& text, std::string& firstLine, int& handle, std::string& source);
    // The field rule of TagSipMsg::GetFieldText; -1 for a handle not held.
    int GetField(int handle, const char* name, const char* param, std::string& out);
    int AddField(int handle, const std::string& name, const std::string& value, bool atEnd);
    int RemoveField(int handle, const std::string& name);
    // Sends the held message as it stands to dest ("[TCP ]ip:port"; empty: nothing sent, 0) and
    // releases it when asked: the transport's result, -1 not held, -2 not sendable.
    int Send(int handle, const std::string& dest, bool release);
    // Answers a held request to its source and releases it: the send result, -1 not held.
    int DirectAnswer(int handle, int code, const std::string& reason);
    size_t QueueSize();

private:
    ISipTuHost& host_;
    std::mutex lock_;   // the queue and the held messages
    std::deque<std::unique_ptr<TagSipMsg>> queue_;
    HandleTable<TagSipMsg> held_{kHeldMax};
};
