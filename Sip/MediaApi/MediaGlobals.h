// Engine-wide values, one per process.
#pragma once
#include <atomic>

// Largest number of channels (RTP and external together); read by ms_init.
extern std::atomic<int> g_maxChns;
// Frames a source must hold before a mixing consumer takes its first one; also the fill level
// of every jitter buffer.
extern std::atomic<int> g_minFill;
