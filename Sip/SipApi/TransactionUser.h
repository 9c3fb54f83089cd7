// What a transaction needs of the layer above it (a channel or account user, or the instant
// messages' pools), and the events it raises there. A transaction runs the retransmissions,
// timers and states of one exchange (RFC 3261 §17); every decision about the call or the
// dialog (how to answer a request, what a response means, what a time-out ends) belongs to
// its user.
#pragma once
#include <cstdint>
#include <string>

#include "MsgBuilders.h"

class TagRawMsg;
class TagSipMsg;
class TagTransaction;
struct TagNetAddr;

// What a response is to the client transaction it reached, as the transaction saw it.
enum class TagTxAnswer : uint8_t {
    kInfo,          // nothing for the transaction: a 100, a provisional answer after the end, a
                    // provisional answer to a non-INVITE request
    kProvisional,   // a 1xx (not 100) to an INVITE waiting for its final answer
    kFinal,         // the final answer that ends the exchange (every final one of a non-INVITE)
    kRepeatedFinal  // another final answer to an INVITE after the first (a repeat, a fork)
};

class ISipTransactionUser {
public:
    virtual ~ISipTransactionUser() = default;

    // ---- what the transaction sends through ----
    // Sends through the user's transport; the transport's result (negative: failed).
    virtual int Transmit(TagRawMsg& msg) = 0;
    // The values the message builders read (temporary transactions build their own ACK and
    // time-out answer), and the seed of the tags they make.
    virtual TagStackInfo StackInfo() const = 0;
    virtual int Index() const = 0;

    // ---- events: the user's lock is held (a temporary transaction's own lock) ----
    // A response to a client transaction, after the transaction took its part (state, timers).
    // kProvisional only: false drops the answer, the transaction stays as it was.
    virtual bool OnTxResponse(TagTransaction& tx, const TagNetAddr& source, const TagSipMsg& resp,
                              TagTxAnswer what) = 0;
    // A request for a server transaction that is neither a repeat of its own request nor an
    // ACK (a CANCEL of an INVITE): the user answers it.
    virtual void OnTxRequest(TagTransaction& tx, const TagSipMsg& request) = 0;
    // The time-out ran out (RFC 3261 §17.1.1.2 Timer B, §17.1.2.2 Timer F, §17.2.1 Timer H):
    // no final answer, or no ACK for a final answer sent. Not raised by temporary transactions,
    // which answer themselves with a local 408.
    virtual void OnTxTimeout(TagTransaction& tx) = 0;
    // The transport refused a message the transaction sent (RFC 3261 §17.1.4, §17.2.4).
    virtual void OnTxTransportError(TagTransaction& tx, int result) = 0;
    // The transaction became idle.
    virtual void OnTxTerminated(TagTransaction& tx) = 0;
};
