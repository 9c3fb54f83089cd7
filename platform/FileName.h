// The one door from a script's or configuration's file name to the file system: "\" becomes
// "/", GBK becomes UTF-8, and a name not found as written is matched case-insensitively,
// component by component (flows written for Windows say "welcome.WAV").
#pragma once
#include <string>
#include <string_view>

namespace plat {

std::string ResolvePath(std::string_view gbkName);

}  // namespace plat
