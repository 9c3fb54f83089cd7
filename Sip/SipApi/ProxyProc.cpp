/*
 * Carries a received message from the network to the application and out again. Take copies it
 * into the queue, Recv moves the oldest one into the held table under a handle, the field calls
 * edit it there, and Send or DirectAnswer can end its stay. One lock guards both queue and table;
 * sending is done after it is released.
 */
#include "ProxyProc.h"

#include <cctype>
#include <cstdlib>

#include "SipLogLine.h"

int TagProxyProc::MaxForwards(TagSipMsg& msg) {
    const TagMsgField* f = msg.fields.Find("Max-Forwards");
    // A message without the field, or with an empty one, passes unchanged.
    if (!f || f->rows.empty() || f->rows.front().raw.empty()) return 1;
    const std::string& text = f->rows.front().raw;
    long n = 0;
    // Digits are read up to the first other character, and the bound on n stops the loop long
    // before an overflow. "70" goes on as "69"; text that starts with no digit reads as 0 and is
    // dropped.
    for (size_t i = 0; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && n < 100000; ++i)
        n = n * 10 + (text[i] - '0');
    if (n == 0) return 0;
    msg.fields.SetVal("Max-Forwards", std::to_string(n - 1));
    return 1;
}

int TagProxyProc::Take(const TagSipMsg& received, const TagNetAddr& source) {
    if (received.isResponse && (received.statusCode < 100 || received.statusCode > 699)) {
        SipLogLine("proxy->Append", "answer without a status code, dropped");
        return 0;
    }
    // The queue owns a copy, so counting Max-Forwards down leaves the caller's message as
    // received.
    auto msg = std::make_unique<TagSipMsg>(received);
    if (!MaxForwards(*msg)) return 0;
    msg->sourceAddr = (source.isTcp ? "TCP " : "") + source.ip + ":" + std::to_string(source.port);
    // Built before the move below, which leaves msg null.
    const std::string what = msg->isResponse ? "ans " + std::to_string(msg->statusCode)
                                             : "req " + msg->method;
    int ret = -1;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (queue_.size() < kCapacity) {
            queue_.push_back(std::move(msg));
            ret = 0;
        }
    }
    SipLogLine("proxy->Append", what + ", ret=" + std::to_string(ret));
    return ret == 0 ? 2 : 0;
}

size_t TagProxyProc::QueueSize() {
    std::lock_guard<std::mutex> g(lock_);
    return queue_.size();
}

int TagProxyProc::Recv(std::string& text, std::string& firstLine, int& handle, std::string& source) {
    text.clear();
    firstLine.clear();
    source.clear();
    handle = 0;
    std::lock_guard<std::mutex> g(lock_);
    // Checked before the pop, so a message stays queued while no handle is free.
    if (queue_.empty() || held_.Count() >= held_.Capacity()) return 0;
    std::unique_ptr<TagSipMsg> msg = std::move(queue_.front());
    queue_.pop_front();
    const int kind = msg->isResponse ? 2 : 1;
    text = msg->isResponse ? std::to_string(msg->statusCode) : msg->method;
    firstLine = msg->startLine;
    source = msg->sourceAddr;
    // Handles are the table index plus one, which keeps 0 for "nothing"; the other calls subtract
    // it again.
    handle = held_.Add(std::move(msg)) + 1;
    return kind;
}

int TagProxyProc::GetField(int handle, const char* name, const char* param, std::string& out) {
    out.clear();
    std::lock_guard<std::mutex> g(lock_);
    const TagSipMsg* m = held_.Get(handle - 1);
    return m ? m->GetFieldText(name, param, out) : -1;
}

int TagProxyProc::AddField(int handle, const std::string& name, const std::string& value, bool atEnd) {
    std::lock_guard<std::mutex> g(lock_);
    TagSipMsg* m = held_.Get(handle - 1);
    return m ? m->fields.AddField(name, value, atEnd) : -1;
}

int TagProxyProc::RemoveField(int handle, const std::string& name) {
    std::lock_guard<std::mutex> g(lock_);
    TagSipMsg* m = held_.Get(handle - 1);
    return m ? m->fields.RemoveField(name) : -1;
}

int TagProxyProc::Send(int handle, const std::string& dest, bool release) {
    std::string text;
    {
        std::lock_guard<std::mutex> g(lock_);
        TagSipMsg* m = held_.Get(handle - 1);
        if (!m) return -1;
        // Printed before the release, and under the lock, so that no field edit runs in between.
        // With release set the handle is gone even when the size check or the transport then
        // fails.
        if (!dest.empty()) text = m->Print();
        if (release) held_.Close(handle - 1);
    }
    if (dest.empty()) return 0;
    if (text.size() <= 4 || text.size() > kWireMax) {
        SipLogLine("sip_proxy_send", "message of " + std::to_string(text.size()) + " bytes not sent");
        return -2;
    }
    TagRawMsg raw(TagNetAddr(dest), text.data(), static_cast<int>(text.size()));
    return host_.Send(raw);
}

int TagProxyProc::DirectAnswer(int handle, int code, const std::string& reason) {
    std::unique_ptr<TagSipMsg> msg;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Taking the message out ends the handle whatever follows, also for a held answer, which
        // returns 0 with nothing sent.
        msg = held_.Take(handle - 1);
    }
    if (!msg) return -1;
    if (msg->isResponse) return 0;   // an answer is never answered
    return host_.SendDirectAnswer(TagNetAddr(msg->sourceAddr), *msg, code, reason);
}
