// An allow-list of IPv4 peers: dotted addresses and a.b.c.d/n networks, separated by commas
// ("127.0.0.1,10.1.0.0/16"). Parse refuses the whole list when one entry is not an address or a
// network (bad, when given, receives that entry), so a typing error never opens a port wider.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class AddrAllow {
public:
    static std::optional<AddrAllow> Parse(const std::string& text, std::string* bad = nullptr);
    // Whether the dotted IPv4 address ip is in the list (text that is no address never is).
    bool Allows(const std::string& ip) const;
    bool Empty() const { return nets_.empty(); }

private:
    struct Net {
        uint32_t addr, mask;  // host order
    };
    std::vector<Net> nets_;
};
