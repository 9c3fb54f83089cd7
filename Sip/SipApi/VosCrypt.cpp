/*
 * Encrypts and decrypts signalling datagrams with RC4 under a password looked up by the peer's
 * address. LoadTruckSecAcc fills a process-wide table, guarded by a mutex, from a text file;
 * VosEncodeMsg and VosDecodeMsg take from it the peer's type, account and a copy of the keyed
 * cipher state. Type 2 enciphers the whole datagram, type 1 puts a ten-byte header and the account
 * name before the enciphered message, and an unlisted peer gets the bytes as they are. Each
 * message starts from a fresh copy of the state, so a lost or reordered datagram does not spoil
 * the next one.
 */
#include "VosCrypt.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "SipLogLine.h"

namespace {
constexpr size_t kFieldMax = 199;
constexpr size_t kFieldCount = 30;
constexpr size_t kLineMax = 511;
constexpr int kAccountMaxIn = 190;
constexpr int kFrameMax = 32767;   // the length field is read as a signed 16-bit value

std::string TrimBlanks(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The state is taken by value because arcfour_crypt advances it; the caller's copy stays at the
// start of the key stream. RC4 only XORs, so the same call enciphers and deciphers.
void Rc4(arcfour_ctx st, const char* in, size_t n, char* out) {
    arcfour_crypt(&st, n, reinterpret_cast<uint8_t*>(out), reinterpret_cast<const uint8_t*>(in));
}
}  // namespace

void TagVosAccPwd::Add(const std::string& addr, const std::string& account,
                       const std::string& password, int type) {
    // RC4 cannot be keyed with such a password; the address then stays unlisted or keeps its
    // earlier entry.
    if (password.empty() || password.size() > ARCFOUR_MAX_KEY_SIZE) return;
    TagPwdStr p;
    arcfour_set_key(&p.state, password.size(), reinterpret_cast<const uint8_t*>(password.data()));
    p.account = account;
    p.type = type;
    std::lock_guard<std::mutex> g(lock_);
    table_[addr] = p;
}

// Both outputs are optional and stay untouched when the address is not listed. They are copied
// under the lock, so the caller ciphers without holding it.
int TagVosAccPwd::Get(const std::string& addr, std::string* account, arcfour_ctx* state) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = table_.find(addr);
    if (it == table_.end()) return 0;
    if (account) *account = it->second.account;
    if (state) *state = it->second.state;
    return it->second.type;
}

void TagVosAccPwd::Clear() {
    std::lock_guard<std::mutex> g(lock_);
    table_.clear();
}

size_t TagVosAccPwd::Size() const {
    std::lock_guard<std::mutex> g(lock_);
    return table_.size();
}

TagVosAccPwd& VosAccTable() {
    static TagVosAccPwd table;
    return table;
}

std::vector<std::string> ParseVosAccLine(const std::string& value) {
    std::vector<std::string> fields;
    std::string cur;
    for (char c : value) {
        if (c == ' ') continue;
        if (c == ',') {
            // A comma closes a field even when it is empty, which keeps positions fixed: "1,,pw"
            // gives three fields, the middle one empty.
            if (fields.size() < kFieldCount) fields.push_back(cur);
            cur.clear();
        } else if (cur.size() < kFieldMax) {
            cur.push_back(c);
        }
    }
    // A last field counts only when it holds something: "1,acc," gives two fields, too few for
    // LoadTruckSecAcc.
    if (!cur.empty() && fields.size() < kFieldCount) fields.push_back(cur);
    return fields;
}

void AddVosAccPwd(const std::string& addr, const std::string& account,
                  const std::string& password, int type) {
    VosAccTable().Add(addr, account, password, type);
}

int GetVosAccPwd(const std::string& addr, std::string* account, arcfour_ctx* state) {
    return VosAccTable().Get(addr, account, state);
}

// Adds to the table without clearing it, so entries of an earlier load stay unless the file names
// their address again.
int LoadTruckSecAcc(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > kLineMax) line.resize(kLineMax);
        if (!line.empty() && line.back() == '\r') line.pop_back();   // written on Windows
        const size_t slash = line.find('/');
        if (slash != std::string::npos && slash + 1 < line.size() && line[slash + 1] == '/')
            line.resize(slash);
        // The "//" part is already cut here, so an entry commented out from its first character is
        // empty and is skipped for want of a '='.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string addr = TrimBlanks(line.substr(0, eq));
        const std::vector<std::string> f = ParseVosAccLine(TrimBlanks(line.substr(eq + 1)));
        if (f.size() < 3) continue;
        const int type = std::atoi(f[0].c_str());
        // atoi gives 0 for text that is no number. Letting in only 1 and 2 keeps 0 free as Get's
        // answer for an unlisted address.
        if (type != 1 && type != 2) continue;
        AddVosAccPwd(addr, f[1], f[2], type);
    }
    return 0;
}

int VosEncodeMsg(const std::string& host, const char* msg, int len, std::string& out) {
    out.clear();
    if (!msg || len < 0) len = 0;
    std::string account;
    arcfour_ctx st;
    const int type = GetVosAccPwd(host, &account, &st);
    // st was not filled for an unlisted host, so this case must return before any use of it.
    if (type == 0) {
        out.assign(msg ? msg : "", size_t(len));
        return len;
    }
    if (type == 2) {
        SipLogLine("Rc4EncodeMsg", "encode");
        out.resize(size_t(len));
        Rc4(st, msg, size_t(len), out.data());
        return len;
    }
    const int n = static_cast<int>(account.size());
    SipLogLine("VosEncodeMsg",
           "sour msg ip=" + host + ", len=" + std::to_string(len) + ", acc=" + account);
    // Counts all that follows the first eight bytes: two single bytes, the name and the message. A
    // 6-character account and a 500-byte message give 508, sent as 0x01 0xFC, in a datagram of 516
    // bytes.
    const int frameLen = n + 2 + len;
    // The name length has one byte to fit in, and a larger frameLen would read as negative in
    // VosDecodeMsg. out is empty on this return.
    if (n > 255 || frameLen > kFrameMax) {
        SipLogLine("VosEncodeMsg", "message too long for a frame, len=" + std::to_string(len));
        return -1;
    }
    out.resize(size_t(10 + n + len));
    out[0] = 'K';
    out[1] = 'S';
    out[2] = 0;
    out[3] = 0;
    out[4] = 0;
    out[5] = 1;
    out[6] = static_cast<char>((frameLen >> 8) & 0xFF);
    out[7] = static_cast<char>(frameLen & 0xFF);
    out[8] = 1;
    out[9] = static_cast<char>(n);
    out.replace(10, size_t(n), account);
    Rc4(st, msg, size_t(len), out.data() + 10 + n);
    SipLogLine("VosEncodeMsg", "dest msg len=" + std::to_string(out.size()) + ", len1=" +
                               std::to_string(n) + ", len2=" + std::to_string(frameLen));
    return static_cast<int>(out.size());
}

int VosDecodeMsg(const std::string& ip, const char* data, int len, std::string& out) {
    if (!data || len < 0) len = 0;
    // The raw copy comes first, so each early return below for a datagram that is no valid frame
    // hands it on unchanged.
    out.assign(data ? data : "", size_t(len));
    arcfour_ctx st;
    std::string account;
    // Type 2 datagrams carry no marker, so only the table can tell them; this must come before the
    // "KS" test.
    if (GetVosAccPwd(ip, &account, &st) == 2) {
        SipLogLine("Rc4EncodeMsg", "decode");
        Rc4(st, data, size_t(len), out.data());
        return len;
    }
    if (len < 10 || data[0] != 'K' || data[1] != 'S') return len;
    // A value from 0x8000 up turns negative, passes the next test and is stopped by the c <= 0
    // test.
    const int frameLen = static_cast<int16_t>((uint8_t(data[6]) << 8) | uint8_t(data[7]));
    if (frameLen > len - 8) {
        SipLogLine("VosEncodeMsg", "Check Err2");
        return len;
    }
    const int n = uint8_t(data[9]);
    if (n > kAccountMaxIn) {
        SipLogLine("VosEncodeMsg", "Check Err3, dHead->len=" + std::to_string(n));
        return len;
    }
    if (GetVosAccPwd(ip, &account, &st) == 0) {
        SipLogLine("VosEncodeMsg", "Check Err4");
        return len;
    }
    const int c = frameLen - n - 2;
    if (c <= 0) {
        SipLogLine("VosEncodeMsg", "Check Err5");
        return len;
    }
    // frameLen <= len - 8 and c > 0 keep name and payload inside the datagram.
    if (std::string(data + 10, size_t(n)) != account) SipLogLine("VosEncodeMsg", "Check Err4.5");
    out.resize(size_t(c));
    Rc4(st, data + 10 + n, size_t(c), out.data());
    SipLogLine("VosEncodeMsg", out);
    return c;
}
