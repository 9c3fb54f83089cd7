#include "SipIds.h"

#include <arpa/inet.h>
#include <endian.h>
#include <nettle/md5.h>
#include <sys/random.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "Clock.h"

uint32_t IpNumber(const std::string& ipText) {
    return le32toh(static_cast<uint32_t>(inet_addr(ipText.c_str())));
}

uint32_t RandomBits() {
    uint32_t v = 0;
    if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
        // The kernel always delivers 4 bytes; fall back to the clock if it ever does not.
        v = static_cast<uint32_t>(plat::NowUs() * 2654435761u);
    }
    return v;
}

std::string FormatCallId(int year, int month, int day, int hour, int minute, int second, int ms,
                         unsigned tuIndex, uint32_t ipNumber, uint32_t random) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%08x%04x%04x%04x%08x",
                  static_cast<unsigned>(year * 10000 + month * 100 + day),
                  static_cast<unsigned>((hour * 100 + minute) & 0xffff),
                  static_cast<unsigned>((second * 1000 + ms) & 0xffff), tuIndex & 0xffff,
                  ipNumber ^ random);
    return buf;
}

std::string MakeCallId(unsigned tuIndex, const std::string& localIp) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    return FormatCallId(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec, ms, tuIndex, IpNumber(localIp), RandomBits());
}

std::string MakeTag(unsigned tuIndex) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04x%08x", tuIndex & 0xffff,
                  plat::GetTickCount() ^ RandomBits());
    return buf;
}

std::string MakeBranch(unsigned tuIndex, const std::string& localIp) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "z9hG4bK-%08x%08x%04x", plat::GetTickCount(),
                  IpNumber(localIp) ^ RandomBits(), tuIndex & 0xffff);
    return buf;
}

std::string Md5Hex(const std::string& text) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
    uint8_t d[MD5_DIGEST_SIZE];
    md5_digest(&ctx, sizeof d, d);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

std::string DigestResponse(const std::string& realm, const std::string& user,
                           const std::string& password, const std::string& nonce,
                           const std::string& method, const std::string& uri,
                           const std::string& cnonce, const std::string& qop, int nonceCount,
                           const std::string& body) {
    const std::string ha1 = Md5Hex(user + ":" + realm + ":" + password);
    if (cnonce.empty()) return Md5Hex(ha1 + ":" + nonce + ":" + Md5Hex(method + ":" + uri));
    const std::string ha2 =
        Md5Hex(method + ":" + uri + (qop == "auth-int" ? ":" + Md5Hex(body) : std::string()));
    char nc[32];
    std::snprintf(nc, sizeof nc, "%08x", static_cast<unsigned>(nonceCount));
    return Md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
}

std::string DigestCheck(const std::string& ha1, const std::string& nonce,
                        const std::string& method, const std::string& uri) {
    return Md5Hex(ha1 + ":" + nonce + ":" + Md5Hex(method + ":" + uri));
}
