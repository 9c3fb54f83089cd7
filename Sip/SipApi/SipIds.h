// Call-IDs, tags and Via branches, and the MD5 digest of SIP authentication.
#pragma once
#include <cstdint>
#include <string>

// The local IPv4 text as the number the identifiers print (network order read little-endian:
// 192.168.1.10 gives 0x0a01a8c0); 0xffffffff for a text that is not an address.
uint32_t IpNumber(const std::string& ipText);
// 32 random bits from the kernel.
uint32_t RandomBits();

// 28 hex digits: date, hour-minute, second-millisecond, TU index, local IP mixed with random bits.
std::string MakeCallId(unsigned tuIndex, const std::string& localIp);
// 12 hex digits: TU index, millisecond tick mixed with random bits.
std::string MakeTag(unsigned tuIndex);
// "z9hG4bK-" and 20 hex digits: tick, local IP mixed with random bits, TU index.
std::string MakeBranch(unsigned tuIndex, const std::string& localIp);

// The fixed-field formatter behind MakeCallId (exposed for tests).
std::string FormatCallId(int year, int month, int day, int hour, int minute, int second, int ms,
                         unsigned tuIndex, uint32_t ipNumber, uint32_t random);

std::string Md5Hex(const std::string& text);
// The client's digest response; without a client nonce qop and nonce count are not used. The
// nonce count enters as 8 hex digits, as it is sent; with qop auth-int the body is hashed too.
std::string DigestResponse(const std::string& realm, const std::string& user,
                           const std::string& password, const std::string& nonce,
                           const std::string& method, const std::string& uri,
                           const std::string& cnonce, const std::string& qop, int nonceCount,
                           const std::string& body = std::string());
// The registrar's expected response from a stored HA1 (no qop).
std::string DigestCheck(const std::string& ha1, const std::string& nonce,
                        const std::string& method, const std::string& uri);
