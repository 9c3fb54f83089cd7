#include "MediaGlobals.h"

std::atomic<int> g_maxChns{1200};
std::atomic<int> g_minFill{4};
std::atomic<uint32_t> g_localIp{0};
