// Code-page conversion through iconv. Texts of the system are GBK byte strings; convert only
// at the edges (Qt widgets, file names, the speech engine).
#pragma once
#include <string>
#include <string_view>

namespace plat {

// Charset names as iconv knows them: "GBK", "BIG5", "UTF-8", "UTF-16LE", "UTF-7".
// Returns false (and leaves out with what converted so far) when the input holds a byte
// sequence that is invalid in `from` or has no form in `to`.
bool ConvertText(std::string_view in, const char* from, const char* to, std::string& out);

// Lenient forms: invalid sequences are copied through byte by byte (GbkToUtf8) or replaced
// by '?' (Utf8ToGbk), so a file name or log text is never lost.
std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);
// Any pair of charsets, each byte that cannot be converted replaced by '?'.
std::string ConvertLenient(std::string_view in, const char* from, const char* to);

}  // namespace plat
