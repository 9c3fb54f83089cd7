// Texts of the engine are GBK byte strings. Messages are written in this source as UTF-8 and
// converted once, on first use.
#pragma once
#include <string>
#include <string_view>

// The GBK bytes of a UTF-8 literal; the reference stays valid for the life of the program.
const std::string& GbkText(std::string_view utf8);
