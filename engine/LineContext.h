// What commands take from the line they run on: the "*" key as a decimal point, and the TCP
// connect wait of "TcpOpen(" that ends when the flow is told to stop.
#pragma once
#include <string>

class TagTelBasic;

// In place: with toPoint every "*" becomes "."; without it every "." becomes "*".
void StarToPoint(bool toPoint, std::string& keys);

// Result of TcpConnect when the flow's stop flag ended the wait.
constexpr int kTcpConnectStopped = -10;
