// Signalling encryption towards VOS peers: per-peer RC4, framed ("KS" header with the account
// name, type 1) or plain (type 2), configured in TruckSecAcc.ini.
#pragma once
#include <nettle/arcfour.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct TagPwdStr {
    arcfour_ctx state{};   // keyed with the peer's password, copied for every message
    std::string account;
    int type = 0;          // 1 framed, 2 plain RC4
};

class TagVosAccPwd {
public:
    void Add(const std::string& addr, const std::string& account, const std::string& password,
             int type);
    // The type (1 or 2), or 0 when the address is not listed.
    int Get(const std::string& addr, std::string* account, arcfour_ctx* state) const;
    void Clear();
    size_t Size() const;

private:
    mutable std::mutex lock_;
    std::map<std::string, TagPwdStr> table_;
};

// The process-wide table.
TagVosAccPwd& VosAccTable();

// Splits a value "type, account, password" (spaces dropped, at most 30 fields of 199 chars).
std::vector<std::string> ParseVosAccLine(const std::string& value);
// Reads the file into VosAccTable(); -1 when it cannot be opened.
int LoadTruckSecAcc(const std::string& path = "TruckSecAcc.ini");
void AddVosAccPwd(const std::string& addr, const std::string& account,
                  const std::string& password, int type);
int GetVosAccPwd(const std::string& addr, std::string* account, arcfour_ctx* state);

// The bytes to send to host (plain, RC4, or a "KS" frame); their length, -1 when a frame
// cannot hold the message.
int VosEncodeMsg(const std::string& host, const char* msg, int len, std::string& out);
// The message in a datagram from ip; its length.
int VosDecodeMsg(const std::string& ip, const char* data, int len, std::string& out);
