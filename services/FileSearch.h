// Directory search for the file commands: the ordinary files that match a path whose last
// component may hold the wildcards "*" and "?", and the text form of a file's time.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

struct FoundFile {
    std::string name;    // without its folder, GBK
    int64_t size = 0;
    time_t mtime = 0;
};

// Ordinary files only: folders, hidden files (a leading ".") and devices do not match. Names are
// compared without regard to ASCII case, "*.*" matches every name, and the files come sorted by
// name. The folder part goes through the file-name helper. At most max files are listed.
std::vector<FoundFile> SearchFiles(std::string_view gbkPattern, size_t max = SIZE_MAX);

// Whether name matches a wildcard pattern ("*" any run, "?" one character; UTF-8 characters
// count as one; ASCII case ignored).
bool WildcardMatch(std::string_view pattern, std::string_view name);

// "%4d%02d%02d %02d:%02d:%02d" of the local time, seconds rounded down to even.
std::string FileTimeText(time_t t);

// The position of the last "/" or "\" of a GBK text that is not the trail byte of a double-byte
// character; npos when there is none.
size_t LastSeparatorGbk(std::string_view gbk);

// A size as the commands report it: a 32-bit int, saturated.
int32_t SizeToInt(int64_t size);
