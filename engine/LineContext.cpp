/*
 * Swaps "*" and "." in a key string, and drives a TCP connect in short steps so that a stopped
 * flow need not wait out the timeout. The loop and its socket wait share one stop test, which a
 * null flow never meets.
 */
#include "LineContext.h"

#include "Clock.h"
#include "ProgramLog.h"
#include "SocketLayer.h"
#include "TelBasic.h"

#include <cstdio>
#include <poll.h>

void StarToPoint(bool toPoint, std::string& keys) {
    const char from = toPoint ? '*' : '.';
    const char to = toPoint ? '.' : '*';
    for (char& c : keys)
        if (c == from) c = to;
}

int TagTelBasic::TcpConnect(TagTelBasic* flow, int& socket, const std::string& host, int port, int seconds) {
    const uint32_t start = plat::GetTickCount();
    int pending = 0, inProgress = 0;
    auto stopped = [&] {
        return flow && (flow->run.stopFlag.load() || (flow->pHbCall && flow->pHbCall->IsStopped()));
    };
    while (!stopped()) {
        int r = TcpConnectStep(socket, host.c_str(), port, pending, inProgress);
        if (r > 0) return 0;
        if (r < 0) return r;
        // Unsigned subtraction keeps the elapsed time right when the tick count wraps: start
        // 4294967290 and now 10 give 16 ms.
        if (plat::GetTickCount() - start > (uint32_t)seconds * 1000u) {
            CloseSocket(pending);
            char msg[600];
            std::snprintf(msg, sizeof msg, "TcpConnect Timeout: %s:%d, sec=%d", host.c_str(), port, seconds);
            LogMsg2(msg);
            return -9;
        }
        // Up to 80 ms between steps, watching the stop flag meanwhile; a connect that completes
        // wakes the wait at once.
        WaitSocket(pending, POLLOUT, 80, stopped);
    }
    // Only a stop leads here; one seen before the first step leaves both values 0, with nothing to
    // close.
    if (inProgress && pending) CloseSocket(pending);
    return kTcpConnectStopped;
}
