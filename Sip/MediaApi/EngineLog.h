// printf-style lines for the engine log (WriteMediaLog); written only while the log exists.
#pragma once
#include "MediaLog.h"

void MediaLog(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
inline bool MediaLogOpen() { return g_mediaLog.load(std::memory_order_acquire) != nullptr; }
