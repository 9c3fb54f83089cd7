// printf-style formatting into a std::string of any length.
#pragma once
#include <cstdarg>
#include <string>

namespace plat {

// The text of format and its arguments; empty when the format is invalid. ap is used up.
std::string FormatV(const char* format, va_list ap);

}  // namespace plat
