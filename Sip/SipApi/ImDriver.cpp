#include "ImDriver.h"

#include "BoundedCopy.h"
#include "MsgBuilders.h"
#include "MsgText.h"
#include "SipLogLine.h"
#include "SipSettings.h"

#include <algorithm>
#include <vector>

#include "Clock.h"

using msgtext::Has;

namespace {

std::string TopBranch(const TagSipMsg& msg) { return msg.fields.GetParam("Via", "branch"); }

}  // namespace

TagImDriver::TagImDriver(ISipTuHost& host, bool startWorkers)
    : host_(host) {
    server_ = std::make_unique<TagTmpTransPool>(user_, false);
    // Unread requests hold server transactions, so the server pool steps while any waits.
    server_->SetStepHook([this] { AnswerUnread(); });
    if (startWorkers) server_->StartWorker();
    client_ = std::make_unique<TagTmpTransPool>(user_, startWorkers);
}

TagImDriver::~TagImDriver() {
    client_.reset();
    server_.reset();
}

bool TagImDriver::Wants(const TagSipMsg& msg) {
    return Has(msg.fields.GetRaw("CSeq"), "MESSAGE") ||
           Has(msg.fields.GetRaw("Contact"), "+g.oma.sip-im") ||
           Has(msg.fields.GetRaw("Accept-Contact"), "+g.oma.sip-im");
}

int TagImDriver::NextSeq() {
    int cur = seq_.load();
    for (;;) {
        const int next = cur >= kSeqLast ? kSeqFirst + 1 : cur + 1;
        if (seq_.compare_exchange_weak(cur, next)) return next;
    }
}

void TagImDriver::TickPools() {
    client_->Tick();
    server_->Tick();
}

size_t TagImDriver::Record::Bytes() const {
    return sizeof(Record) + from.size() + to.size() + contentType.size() + body.size() +
           (msg ? size_t(msg->Length()) * 2 : 0);   // the bytes and their parsed fields
}

bool TagImDriver::RoomLocked(size_t bytes) const {
    const size_t maxCount = size_t(std::max(1, SipSettings().imQueueMax.load()));
    const size_t maxBytes = size_t(std::max(1, SipSettings().imQueueBytes.load()));
    return queue_.size() < maxCount && queueBytes_ + bytes <= maxBytes;
}

bool TagImDriver::HasRoom(size_t bytes) {
    std::lock_guard<std::mutex> g(lock_);
    return RoomLocked(bytes);
}

bool TagImDriver::Queue(Record rec) {
    const size_t bytes = rec.Bytes();
    rec.queued = plat::GetTickCount();
    std::lock_guard<std::mutex> g(lock_);
    if (!RoomLocked(bytes)) return false;
    queueBytes_ += bytes;
    queue_.push_back(std::move(rec));
    return true;
}

bool TagImDriver::PopFrontLocked(Record& rec) {
    if (queue_.empty()) return false;
    rec = std::move(queue_.front());
    queue_.pop_front();
    const size_t bytes = rec.Bytes();
    queueBytes_ = queueBytes_ > bytes ? queueBytes_ - bytes : 0;
    return true;
}

void TagImDriver::AnswerUnread() {
    const uint32_t now = plat::GetTickCount();
    std::vector<Record> late;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Oldest first: the walk stops at the first record still within its time. Answers to
        // our own requests stay for the application.
        for (auto it = queue_.begin(); it != queue_.end() && now - it->queued >= kUnreadAnswerMs;) {
            if (it->msg && it->msg->isResponse) {
                ++it;
                continue;
            }
            const size_t bytes = it->Bytes();
            queueBytes_ = queueBytes_ > bytes ? queueBytes_ - bytes : 0;
            late.push_back(std::move(*it));
            it = queue_.erase(it);
        }
    }
    for (const Record& rec : late) {
        SipLogLine("TagImDriver", rec.msg->method + " " + rec.msg->callId + " unread: 480");
        Answer(*rec.msg, 480, "Temporarily Unavailable", "", "", "");
    }
}

void TagImDriver::OnRequest(const TagSipMsg& msg, const TagNetAddr& source) {
    const std::string branch = TopBranch(msg);
    if (auto e = server_->Find(branch)) {
        // A repeat: the transaction sends its answer again when it has one.
        std::lock_guard<std::mutex> g(e->lock);
        e->tx.RecvRequest(msg);
        return;
    }
    if (msg.method == "ACK") return;   // a stray ACK opens nothing
    Record rec;
    rec.from = msg.fields.GetRaw("From");
    rec.to = msg.fields.GetRaw("To");
    rec.contentType = msg.fields.GetRaw("Content-Type");
    rec.body = msg.Body();
    rec.msg = std::make_unique<TagSipMsg>(msg);
    if (!HasRoom(rec.Bytes())) {
        // Answered at once, and statelessly: a flood keeps no transaction here (RFC 3261 §8.2.6
        // lets a UAS answer without one). A repeat finds the queue as full and gets the same.
        SipLogLine("TagImDriver::OnRequest", "queue full, " + msg.method + " " + msg.callId + ": 486");
        TagSipMsg copy(msg);
        host_.SendDirectAnswer(source, copy, 486, "Busy Here");
        return;
    }
    if (!server_->AddServer(branch, msg, source)) return;
    if (!Queue(std::move(rec))) {
        // The last room went to another message meanwhile: the transaction answers.
        SipLogLine("TagImDriver::OnRequest", "queue full, " + msg.method + " " + msg.callId + ": 486");
        Answer(msg, 486, "Busy Here", "", "", "");
    }
}

int TagImDriver::OnResponse(const TagSipMsg& msg) {
    auto e = client_->Find(TopBranch(msg));
    if (!e) return 0;
    int r;
    {
        std::lock_guard<std::mutex> g(e->lock);
        r = e->tx.RecvTempResponse(msg);
    }
    if (r == 1) {
        Record rec;
        rec.msg = std::make_unique<TagSipMsg>(msg);
        if (!Queue(std::move(rec))) SipLogLine("TagImDriver::OnResponse", "queue full, answer dropped");
    }
    return 1;
}

int TagImDriver::Test() {
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<int>(queue_.size());
}

int TagImDriver::Read(char* from, char* to, char* contentType, char* body, int fieldCap,
                      int bodyCap) {
    Record rec;
    int waiting;
    {
        std::lock_guard<std::mutex> g(lock_);
        waiting = static_cast<int>(queue_.size());
        if (!PopFrontLocked(rec)) return 0;
    }
    const TagSipMsg& m = *rec.msg;
    int result = 0;
    if (!m.isResponse && m.method == "MESSAGE") {
        CopyBounded(rec.from, from, fieldCap);
        CopyBounded(rec.to, to, fieldCap);
        CopyBounded(rec.contentType, contentType, fieldCap);
        CopyBounded(rec.body, body, bodyCap);
        result = waiting;
    }
    if (!m.isResponse) AnswerOk(m);
    return result;
}

void TagImDriver::AnswerOk(const TagSipMsg& request) {
    Answer(request, 200, "OK", "", "", "");
}

int TagImDriver::Recv(std::string& methodOrCode, int& handle) {
    methodOrCode.clear();
    handle = 0;
    std::unique_ptr<TagSipMsg> msg;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (queue_.empty()) return 0;
        if (held_.Count() >= held_.Capacity()) {
            SipLogLine("TagImDriver::Recv", "every handle is held, message left queued");
            return 0;
        }
        Record rec;
        PopFrontLocked(rec);
        msg = std::move(rec.msg);
        methodOrCode = msg->isResponse ? std::to_string(msg->statusCode) : msg->method;
        handle = held_.Add(std::move(msg)) + 1;
    }
    return 1;
}

int TagImDriver::GetField(int handle, const char* name, const char* param, std::string& out) {
    std::lock_guard<std::mutex> g(lock_);
    const TagSipMsg* m = held_.Get(handle - 1);
    if (!m) return -100;
    return m->GetFieldText(name, param, out);
}

int TagImDriver::Free(int handle) {
    std::lock_guard<std::mutex> g(lock_);
    return held_.Close(handle - 1) ? 0 : -1;
}

int TagImDriver::MakeAns(int handle, int code, const std::string& reason, const std::string& extra,
                         const std::string& contentType, const std::string& body) {
    std::unique_ptr<TagSipMsg> copy;
    {
        std::lock_guard<std::mutex> g(lock_);
        const TagSipMsg* m = held_.Get(handle - 1);
        if (!m || m->isResponse) return -1;
        copy = std::make_unique<TagSipMsg>(*m);
    }
    return Answer(*copy, code, reason, extra, contentType, body);
}

int TagImDriver::Answer(TagSipMsg request, int code, const std::string& reason,
                        const std::string& extra, const std::string& contentType,
                        const std::string& body) {
    auto e = server_->Find(TopBranch(request));
    if (!e) return -1;
    std::lock_guard<std::mutex> g(e->lock);
    if (e->tx.State() >= TagTransaction::kFinal) return -1;
    TagRawMsg out;
    MakeImAnswer(host_.StackInfo(), NextSeq(), request, code, reason, extra, contentType, body, out);
    // The answer goes back where the request came from (over its TCP connection too).
    out.addr = e->source;
    return e->tx.SendResponse(code, out);
}

int TagImDriver::MakeReq(const std::string& method, const std::string& viaTransport,
                         const std::string& from, const std::string& to, const std::string& extra,
                         const std::string& routes, const std::string& contentType,
                         const std::string& body, std::string& callId) {
    TagRawMsg out;
    MakeRequest(host_.StackInfo(), NextSeq(), method, viaTransport, from, to, extra, routes,
                contentType, body, callId, out);
    const TagSipMsg req(out.Data(), out.Length());
    SipLogLine("TagImDriver::MakeReq", method + " to " + to);
    return client_->AddClient(TopBranch(req), req, out, [this](const TagSipMsg& answer) {
        Record rec;
        rec.msg = std::make_unique<TagSipMsg>(answer);
        if (!Queue(std::move(rec))) SipLogLine("TagImDriver", "queue full, answer dropped");
    });
}
