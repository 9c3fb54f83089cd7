// Engine-wide values, one per process.
#pragma once
#include <atomic>
#include <cstdint>

// Largest number of channels (RTP and external together); read by ms_init.
extern std::atomic<int> g_maxChns;
// Frames a source must hold before a mixing consumer takes its first one; also the fill level
// of every jitter buffer.
extern std::atomic<int> g_minFill;
// The local address RTP and RTCP of channels started from now on bind to and leave from (host
// order; 0 = any local address).
extern std::atomic<uint32_t> g_localIp;
