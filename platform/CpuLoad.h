// The process's CPU load in percent of one machine, measured between calls. Tests inject a
// fixed source so that loading never throttles.
#pragma once
#include <functional>

namespace plat {

// Load since the previous call (0..100 per core summed over cores, divided by core count).
int GetCpuLoad();

// Replaces the meter (an empty function restores the real one).
void SetCpuLoadSource(std::function<int()> src);

}  // namespace plat
