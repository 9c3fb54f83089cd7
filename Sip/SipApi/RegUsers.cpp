/*
 * Holds registrations in a map by key, with three side indexes that lead from address, Call-ID and
 * user back to that key. Records enter through Add and leave through Erase, which keep the four
 * containers in step under one lock. Changes are counted, and Save writes the file only when the
 * count is not zero. Load parses each line and feeds it through Add, so a loaded record is indexed
 * like a new one.
 */
#include "RegUsers.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "Clock.h"
#include "SipLogLine.h"

namespace {

// A comma becomes "%2C". The percent sign is escaped too, or a value that really contains "%2C"
// would come back as a comma.
std::string Escape(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (c == ',' || c == '%' || c == '\r' || c == '\n' || c == '\0') {
            char buf[4];
            // Without the cast a negative char would print as more than two digits; buf holds the
            // percent sign, two digits and the NUL.
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "%2C" gives 2 * 16 + 12 = 44, the comma. A percent sign without two hex digits after it is kept
// as it stands.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 &&
            HexDigit(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// A decimal int field of the file: digits only (an optional minus), in range.
bool ReadInt(const std::string& s, int& out) {
    // Ten characters hold 2147483647 and keep atoll from overflowing; a minus counts as one of
    // them.
    if (s.empty() || s.size() > 10) return false;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return false;
    const long long v = std::atoll(s.c_str());
    // Ten digits can still be too large: 9999999999 is refused here.
    if (v > 0x7fffffff || v < -0x7fffffff) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

// The key must be the caller's own string, not a reference into an index, because the entries
// erased here would take it with them before its last use.
void TagRegUsers::Erase(const std::string& key) {
    const auto it = byKey_.find(key);
    if (it == byKey_.end()) return;
    const TagRegEntry& e = it->second;
    // An index entry goes only when it still names this record.
    const auto a = byAddr_.find(e.AddrKey());
    // Records can share an address or a Call-ID; the entry then belongs to the one added last and
    // must survive the removal of the other.
    if (a != byAddr_.end() && a->second == key) byAddr_.erase(a);
    const auto c = byCallId_.find(e.callId);
    if (c != byCallId_.end() && c->second == key) byCallId_.erase(c);
    const auto u = byUser_.find(e.user);
    if (u != byUser_.end()) {
        u->second.remove(key);
        if (u->second.empty()) byUser_.erase(u);
    }
    // Last, because e refers into this record.
    byKey_.erase(it);
}

int TagRegUsers::Add(const TagRegEntry& in, bool live, int limit, int perUser) {
    const std::string key = in.Key();
    std::lock_guard<std::mutex> g(lock_);
    const bool known = byKey_.count(key) != 0;
    // Both limits are checked before anything is erased, so a refusal leaves the table as it was.
    // With a limit of 100 and 100 records a new key gets -1, while a known key passes.
    if (live && in.expires > 0 && limit > 0 && !known && byKey_.size() >= size_t(limit)) return -1;
    if (live && in.expires > 0 && perUser > 0 && !known) {
        const auto u = byUser_.find(in.user);
        if (u != byUser_.end() && u->second.size() >= size_t(perUser)) return -2;
    }
    // The old record goes first, so an earlier address or Call-ID leaves no entry behind. The key
    // is appended again below, which puts a refreshed registration at the back of its user's list.
    Erase(key);
    if (in.expires <= 0) {
        ++changes_;
        return known ? 0 : 2;
    }
    TagRegEntry e = in;
    e.Touch();
    // Touch later moves only refreshTick, so keep-alives do not extend the expiry.
    e.registeredTick = e.refreshTick;
    // The indexes are filled while e still has its values; the move into byKey_ comes last.
    byAddr_[e.AddrKey()] = key;
    byCallId_[e.callId] = key;
    byUser_[e.user].push_back(key);
    byKey_[key] = std::move(e);
    if (live) ++changes_;
    return 1;
}

int TagRegUsers::Remove(const std::string& user, const std::string& device) {
    std::lock_guard<std::mutex> g(lock_);
    if (!byKey_.count(user + device)) return 0;
    Erase(user + device);
    ++changes_;
    return 1;
}

int TagRegUsers::GetAddr(const std::string& user, const std::string& device, std::string& ip,
                         int& port, int* seconds) {
    std::lock_guard<std::mutex> g(lock_);
    const TagRegEntry* e = nullptr;
    int result = 1;
    if (device.empty()) {
        const auto u = byUser_.find(user);
        if (u == byUser_.end() || u->second.empty()) return 0;
        // Erase drops a key from the user's list together with its record, so at() finds it.
        e = &byKey_.at(u->second.front());
        result = static_cast<int>(u->second.size());
    } else {
        const auto it = byKey_.find(user + device);
        if (it == byKey_.end()) return 0;
        e = &it->second;
    }
    ip = e->ip;
    port = e->port;
    // Counts from the last registration or keep-alive, not from registeredTick.
    if (seconds) *seconds = static_cast<int>(e->AgeSeconds());
    return result;
}

bool TagRegUsers::FindByCallId(const std::string& callId, TagRegEntry* out) {
    std::lock_guard<std::mutex> g(lock_);
    const auto c = byCallId_.find(callId);
    if (c == byCallId_.end()) return false;
    if (out) *out = byKey_.at(c->second);
    return true;
}

int TagRegUsers::Touch(const std::string& ip, int port) {
    std::lock_guard<std::mutex> g(lock_);
    const auto a = byAddr_.find(ip + ":" + std::to_string(port));
    if (a == byAddr_.end()) return 0;
    // Leaves changes_ alone, since ticks are not part of the file.
    byKey_.at(a->second).Touch();
    return 1;
}

std::vector<std::string> TagRegUsers::SourceAddrs() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::string> out;
    out.reserve(byAddr_.size());
    for (const auto& a : byAddr_) out.push_back(a.first);
    return out;
}

std::vector<TagRegEntry> TagRegUsers::SweepExpired(uint32_t graceMs) {
    std::vector<TagRegEntry> gone;
    const uint32_t now = plat::GetTickCount();
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::string> keys;
    for (const auto& [key, e] : byKey_) {
        // An expiry of 600 with 5000 ms of grace gives 605000 ms. The sum is made in 64 bits
        // because large expiries times 1000 do not fit in 32.
        const uint64_t life = uint64_t(e.expires) * 1000 + graceMs;
        if (uint64_t(now - e.registeredTick) > life) keys.push_back(key);
    }
    // Erased in a second pass, since Erase would invalidate the iterator of the loop above. Each
    // record is copied out first, so the caller can report it without the lock.
    for (const auto& key : keys) {
        gone.push_back(byKey_.at(key));
        Erase(key);
        ++changes_;
    }
    return gone;
}

size_t TagRegUsers::Size() {
    std::lock_guard<std::mutex> g(lock_);
    return byKey_.size();
}

// The field order must match the indexes ParseLine uses. No tick is written, so a loaded record's
// expiry counts from the moment of loading.
std::string TagRegUsers::FormatLine(const TagRegEntry& e) {
    return Escape(e.callId) + ", " + Escape(e.user) + ", " + Escape(e.ip) + ", " +
           std::to_string(e.port) + ", " + Escape(e.viaHost) + ", " + std::to_string(e.viaPort) +
           ", " + Escape(e.to) + ", " + std::to_string(e.expires) + ", " + Escape(e.device) +
           "\n";
}

bool TagRegUsers::ParseLine(const std::string& lineIn, TagRegEntry& out) {
    std::string line = lineIn.substr(0, kLineMax);
    const size_t eol = line.find_first_of("\r\n");
    if (eol != std::string::npos) line.resize(eol);
    std::vector<std::string> f;
    size_t start = 0;
    while (true) {
        const size_t comma = line.find(',', start);
        // Commas inside values are escaped, so splitting comes before Unescape; the other way
        // round a decoded comma would shift the fields.
        f.push_back(line.substr(start, comma == std::string::npos ? std::string::npos
                                                                  : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
        if (start < line.size() && line[start] == ' ') ++start;   // the blank of ", "
    }
    // The ninth field, the device type, may be missing and then stays empty.
    if (f.size() < 8) return false;
    TagRegEntry e;
    if (!ReadInt(f[3], e.port) || !ReadInt(f[5], e.viaPort) || !ReadInt(f[7], e.expires))
        return false;
    e.callId = Unescape(f[0]);
    e.user = Unescape(f[1]);
    e.ip = Unescape(f[2]);
    e.viaHost = Unescape(f[4]);
    e.to = Unescape(f[6]);
    if (f.size() > 8) e.device = Unescape(f[8]);
    if (e.user.empty() || e.ip.empty()) return false;
    // No value of a record holds a line end or a NUL.
    for (const std::string* v : {&e.callId, &e.user, &e.ip, &e.viaHost, &e.to, &e.device})
        if (v->find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
    // Reached only when every check has passed; a damaged line leaves out untouched.
    out = std::move(e);
    return true;
}

bool TagRegUsers::Save() {
    if (fileName_.empty()) return false;
    std::string text;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (changes_ == 0) return false;
        // Cleared under the same lock that covers the copy, so a change made while the file is
        // being written counts for the next Save.
        changes_ = 0;
        for (const auto& [key, e] : byKey_) text += FormatLine(e);
    }
    // Written beside and renamed: a crash never leaves half a file.
    const std::string tmp = fileName_ + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) {
        SipLogLine("TagRegUsers::Save", "cannot write " + tmp);
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose is called first, so the file is closed after a short write too, and its result shows
    // a failed flush. The rename runs only when both went well.
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), fileName_.c_str()) != 0) {
        SipLogLine("TagRegUsers::Save", "cannot write " + fileName_);
        std::remove(tmp.c_str());
        std::lock_guard<std::mutex> g(lock_);
        ++changes_;   // tried again at the next period
        return false;
    }
    return true;
}

int TagRegUsers::Load() {
    if (fileName_.empty()) return 0;
    std::ifstream in(fileName_);
    if (!in) return 0;
    std::string line;
    int n = 0, lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.empty() || line == "\r") continue;
        TagRegEntry e;
        if (!ParseLine(line, e)) {
            SipLogLine("TagRegUsers::Load", fileName_ + " line " + std::to_string(lineNo) +
                                                " damaged, skipped");
            continue;
        }
        // Add would take such a line as a removal and drop an earlier record of the same key.
        if (e.expires <= 0) continue;
        // Not live and without limits: loaded records are not refused and do not make the file due
        // for writing.
        if (Add(e, false, 0) == 1) ++n;
    }
    return n;
}
