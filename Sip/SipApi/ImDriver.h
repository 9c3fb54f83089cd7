// Instant messages and other requests outside any call: a queue of received messages (requests
// and the final answers to requests sent from here), the copies handed to the application as
// numbered handles, and two pools of temporary transactions, one for the requests the
// application sends and one for those it receives.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "../../platform/HandleTable.h"
#include "SipMsg.h"
#include "TempTransPool.h"
#include "TransactionUser.h"
#include "TuHost.h"

class TagImDriver {
public:
    // A request still unread this long after it came is answered 480: the sender's transaction
    // gives up at 32 s (RFC 3261 §17.1.2.2, Timer F), and it should learn the outcome first.
    static constexpr uint32_t kUnreadAnswerMs = 20000;
    static constexpr int kHeldMax = 4096;      // copies the application may hold at once
    static constexpr int kOwnNumber = 8888;    // the transaction user of the pools
    static constexpr int kSeqFirst = 2500;
    static constexpr int kSeqLast = 49999;

    // startWorkers false: the caller steps the pools with TickPools (tests).
    TagImDriver(ISipTuHost& host, bool startWorkers);
    ~TagImDriver();
    TagImDriver(const TagImDriver&) = delete;
    TagImDriver& operator=(const TagImDriver&) = delete;

    // Whether a received message belongs here: its CSeq names MESSAGE, or its Contact or
    // Accept-Contact carries the instant-message feature tag.
    static bool Wants(const TagSipMsg& msg);

    // A received request: a repeat goes to its transaction, a new one is queued.
    void OnRequest(const TagSipMsg& msg, const TagNetAddr& source);
    // A received answer: 1 when a client transaction of the pool took it.
    int OnResponse(const TagSipMsg& msg);

    int Test();
    // Takes the oldest message: a MESSAGE is copied out (each text cut to its capacity) and the
    // number of messages waiting before the call returned; anything else gives 0. A request is
    // answered 200 "OK" either way.
    int Read(char* from, char* to, char* contentType, char* body, int fieldCap, int bodyCap);
    // Takes the oldest message as a held copy: 1 with the method (or the answer's code as
    // text) and the handle, 0 when nothing waits or every handle is in use.
    int Recv(std::string& methodOrCode, int& handle);
    // -100 when the handle is not held; else the field rule of TagSipMsg::GetFieldText.
    int GetField(int handle, const char* name, const char* param, std::string& out);
    int Free(int handle);
    // Answers a held request through its server transaction; -1 when that is not open.
    int MakeAns(int handle, int code, const std::string& reason, const std::string& extra,
                const std::string& contentType, const std::string& body);
    // Sends a request outside any dialog on a new client transaction; its answers reach the
    // queue. callId: used when set (and not starting with a blank), else filled in. 1 sent, -1
    // the transaction exists already.
    int MakeReq(const std::string& method, const std::string& viaTransport,
                const std::string& from, const std::string& to, const std::string& extra,
                const std::string& routes, const std::string& contentType,
                const std::string& body, std::string& callId);

    int NextSeq();
    void TickPools();
    TagTmpTransPool& ClientPool() { return *client_; }
    TagTmpTransPool& ServerPool() { return *server_; }

private:
    struct Record {
        std::string from, to, contentType, body;
        std::unique_ptr<TagSipMsg> msg;
        uint32_t queued = 0;   // tick it came
        size_t Bytes() const;
    };
    // Appends within the count and byte bounds of the settings; false when they are reached.
    bool Queue(Record rec);
    // Whether a record of this many bytes fits now.
    bool HasRoom(size_t bytes);
    bool RoomLocked(size_t bytes) const;
    // Takes the front record under the lock (the byte count follows).
    bool PopFrontLocked(Record& rec);
    // Answers 480 the requests left unread for kUnreadAnswerMs; run by the server pool's steps.
    void AnswerUnread();
    // 200 "OK" to a queued request (Read).
    void AnswerOk(const TagSipMsg& request);
    int Answer(TagSipMsg request, int code, const std::string& reason, const std::string& extra,
               const std::string& contentType, const std::string& body);

    // The user of the pools' transactions: they send through the driver and report nothing
    // (a temporary transaction answers its own time-out with a local 408).
    class PoolUser : public ISipTransactionUser {
    public:
        explicit PoolUser(ISipTuHost& host) : host_(host) {}
        int Transmit(TagRawMsg& msg) override { return host_.Send(msg); }
        TagStackInfo StackInfo() const override { return host_.StackInfo(); }
        int Index() const override { return kOwnNumber; }
        bool OnTxResponse(TagTransaction&, const TagNetAddr&, const TagSipMsg&, TagTxAnswer) override {
            return true;
        }
        void OnTxRequest(TagTransaction&, const TagSipMsg&) override {}
        void OnTxTimeout(TagTransaction&) override {}
        void OnTxTransportError(TagTransaction&, int) override {}
        void OnTxTerminated(TagTransaction&) override {}

    private:
        ISipTuHost& host_;
    };

    ISipTuHost& host_;
    PoolUser user_{host_};
    std::atomic<int> seq_{kSeqFirst};
    std::mutex lock_;   // the queue and the held copies
    std::deque<Record> queue_;
    size_t queueBytes_ = 0;   // Record::Bytes of the queued records
    HandleTable<TagSipMsg> held_{kHeldMax};
    std::unique_ptr<TagTmpTransPool> client_;
    std::unique_ptr<TagTmpTransPool> server_;
};
