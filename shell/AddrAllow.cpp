/*
 * Turns a comma-separated text into address and mask pairs, then matches a peer by masking its
 * address and comparing. Both sides pass through the same strict dotted-address conversion and are
 * compared in host order.
 */
#include "AddrAllow.h"

#include <arpa/inet.h>

namespace {

bool ToAddr(const std::string& s, uint32_t& out) {
    in_addr a{};
    if (s.empty() || s.size() > 15 || inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
    out = ntohl(a.s_addr);
    return true;
}

}  // namespace

std::optional<AddrAllow> AddrAllow::Parse(const std::string& text, std::string* bad) {
    AddrAllow list;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        std::string entry = text.substr(pos, comma - pos);
        pos = comma + 1;
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.pop_back();
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.erase(0, 1);
        if (entry.empty()) continue;
        int bits = 32;
        const size_t slash = entry.find('/');
        if (slash != std::string::npos) {
            const std::string len = entry.substr(slash + 1);
            // At most two digits reach stoi, so it cannot throw.
            if (len.empty() || len.size() > 2 || len.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(len) > 32) {
                if (bad) *bad = entry;
                return std::nullopt;
            }
            bits = std::stoi(len);
            entry.erase(slash);
        }
        uint32_t addr;
        if (!ToAddr(entry, addr)) {
            if (bad) *bad = entry;
            return std::nullopt;
        }
        const uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
        list.nets_.push_back({addr & mask, mask});
    }
    return list;
}

bool AddrAllow::Allows(const std::string& ip) const {
    uint32_t a;
    if (!ToAddr(ip, a)) return false;
    for (const Net& n : nets_)
        if ((a & n.mask) == n.addr) return true;
    return false;
}
