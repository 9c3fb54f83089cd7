#include "MediaGlobals.h"

std::atomic<int> g_maxChns{1200};
std::atomic<int> g_minFill{4};
