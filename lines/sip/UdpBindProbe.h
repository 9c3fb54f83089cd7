// Why a UDP port cannot be taken: binds a socket of its own to the address and port and gives
// the system's reason, so that a SIP stack that did not start can be reported with its cause.
#pragma once
#include <string>

// Empty when the address and port can be bound now; else the reason ("Address already in use",
// "not an IPv4 address"). An empty address or "0.0.0.0" binds every IPv4 address, as the SIP
// stack does.
std::string UdpBindProblem(const std::string& ip, int port);
