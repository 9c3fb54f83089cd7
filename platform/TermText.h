// Texts of the system (GBK bytes) on the program's standard output and error: converted to the
// terminal's charset, which the locale names (LC_CTYPE from the environment). Files keep the
// system's bytes; only what reaches stdout and stderr goes through here.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace plat {

// The charset of the locale's LC_CTYPE (set from the environment on the first call). A plain
// ASCII locale ("C", "POSIX") counts as UTF-8, the charset such terminals show in practice.
const std::string& TerminalCharset();

// The GBK text in the given charset; GBK, GB2312 and GB18030 keep the bytes. Bytes that have
// no form there become '?'.
std::string ToTerminal(std::string_view gbk, std::string_view charset);
std::string ToTerminal(std::string_view gbk);

// Writes the GBK text, converted, to stdout or stderr and flushes it.
void WriteTerminal(std::FILE* to, std::string_view gbk);
// printf into a GBK text, then WriteTerminal.
void PrintTerminal(std::FILE* to, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace plat
