// An address record used to start an RTP channel: the text, its four bytes and a port.
#pragma once
#include <cstdint>
#include <string>

struct TagIpAddrRec {
    std::string text;
    uint8_t bytes[4] = {0, 0, 0, 0};
    uint16_t port = 5060;

    // Accepts exactly four dot-separated decimal numbers of one to three digits, each <= 255.
    bool Parse(const char* s);
    uint32_t HostOrder() const {
        return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    }
};
