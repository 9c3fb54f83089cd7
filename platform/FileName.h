// The one door from a script's or configuration's file name to the file system: "\" becomes
// "/", GBK becomes UTF-8, and a name not found as written is matched case-insensitively,
// component by component (flows written for Windows say "welcome.WAV").
#pragma once
#include <string>
#include <string_view>

namespace plat {

std::string ResolvePath(std::string_view gbkName);

// The name as written, still GBK, with each "\" separator as "/" (a GBK character's second byte
// that happens to be 0x5C is left alone): how file names are shown in logs.
std::string ForwardSlashes(std::string_view gbkName);

}  // namespace plat
