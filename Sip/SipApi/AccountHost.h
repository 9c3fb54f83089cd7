// What an account needs of the transaction user it is part of.
#pragma once
#include <string>

#include "MsgBuilders.h"

class TagRawMsg;

class ISipAccountHost {
public:
    virtual ~ISipAccountHost() = default;
    // Seed of the account's tags, branches and Call-IDs.
    virtual int Index() const = 0;
    virtual TagStackInfo StackInfo() const = 0;
    // The account is configured: the user shows the account call type from now on.
    virtual void BecomeAccount() = 0;
    // Sends a REGISTER of the account (its Call-ID the user's current one) on the user's client
    // transaction.
    virtual void SendAccountRequest(const std::string& callId, const TagRawMsg& request) = 0;
};
