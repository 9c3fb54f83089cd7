// Instant messages sent by account: a MESSAGE on a call channel, through a configured client
// account's server and route, waited for by the calling thread.
#pragma once
#include <string>

#include "DigestClient.h"
#include "MsgBuilders.h"

class TagBaseTU;

constexpr uint32_t kImByAccountWaitMs = 5000;

// The settings and credentials of a configured account; false when the slot holds no
// configured account.
bool ImAccountOf(TagBaseTU& account, TagAccountData& out, TagDigestCredentials& cred);
