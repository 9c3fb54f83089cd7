// The longest text a script value may hold; a result that would pass it is refused and the
// target keeps its value.
#pragma once
#include <cstdint>

inline constexpr int64_t kMaxTextBytes = 64 * 1024 * 1024;
