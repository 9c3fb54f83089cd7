// The registrar's table of registrations: one record per registration key (user followed by
// device type), indexed by key (the file's order), by source address, by Call-ID and by user (in
// order of registration). Every operation takes the table's lock. The table is kept in a text
// file, one record a line:
//   Call-ID, user, source IP, source port, Via host, Via port, To value, expires, device type
// A value holding the separator, a line end or "%" is written %-escaped ("%2C"), so that no field
// can shift; a damaged line is skipped when the file is read.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "RegRec.h"

struct TagRegEntry : TagRegRec {
    std::string callId;
    std::string user;
    std::string ip;
    int port = 0;
    std::string viaHost;
    int viaPort = 0;
    std::string to;
    int expires = 0;
    std::string device;
    uint32_t registeredTick = 0;   // when the registration was made: its expiry counts from here

    std::string Key() const { return user + device; }
    std::string AddrKey() const { return ip + ":" + std::to_string(port); }
};

class TagRegUsers {
public:
    static constexpr size_t kLineMax = 499;   // longer lines are cut when read

    // An empty file name keeps the table in memory only.
    explicit TagRegUsers(std::string fileName) : fileName_(std::move(fileName)) {}

    // Replaces the record of the entry's key (expires 0 or below: removes it). live: a new
    // registration that counts against limit (above 0) and reaches the file; a refresh of a key
    // already in the table is never refused; perUser (above 0) caps the registrations of one user
    // the same way. 1 added, 0 removed, 2 a removal of a key not held, -1 table full, -2 the
    // user holds perUser already.
    int Add(const TagRegEntry& e, bool live, int limit, int perUser = 0);
    // 1 removed, 0 none.
    int Remove(const std::string& user, const std::string& device);
    // Empty device: the user's oldest registration, the result the user's count; with a device:
    // that registration, result 1. 0 none.
    int GetAddr(const std::string& user, const std::string& device, std::string& ip, int& port,
                int* seconds);
    bool FindByCallId(const std::string& callId, TagRegEntry* out);
    // Refreshes the record of that source address (keep-alive); 1 found, 0 not.
    int Touch(const std::string& ip, int port);
    // The "ip:port" source address of every record.
    std::vector<std::string> SourceAddrs();
    // Removes every record older than its expiry (plus grace ms) and returns them.
    std::vector<TagRegEntry> SweepExpired(uint32_t graceMs);
    size_t Size();

    // Writes the file when the table changed since the last write; true when written.
    bool Save();
    // Reads the file (none: nothing); the number of records taken.
    int Load();

    static std::string FormatLine(const TagRegEntry& e);
    // False for a damaged line (too few fields, a number that is not one).
    static bool ParseLine(const std::string& line, TagRegEntry& out);

private:
    // Drops the record of key from every index; lock held.
    void Erase(const std::string& key);

    const std::string fileName_;
    std::mutex lock_;
    std::map<std::string, TagRegEntry> byKey_;
    std::unordered_map<std::string, std::string> byAddr_;     // "ip:port" → key
    std::unordered_map<std::string, std::string> byCallId_;   // Call-ID → key
    std::unordered_map<std::string, std::list<std::string>> byUser_;   // user → keys, oldest first
    unsigned changes_ = 0;
};
