// Pieces of the identifiers the library makes: the millisecond tick and random bits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace msrp {

uint32_t Tick();                         // millisecond tick count
std::string RandomHex(size_t bytes);     // 2 * bytes lower-case hex digits from getrandom

}  // namespace msrp
