/*
 * Finds the regular files of one folder that match a wildcard pattern. SearchFiles splits the GBK
 * path at its last real separator, matches the UTF-8 directory names, sorts and cuts the list, and
 * converts the names to GBK at the end. The splitting and matching helpers also serve the folder
 * commands, so a change here reaches those.
 */
#include "FileSearch.h"

#include "FileName.h"
#include "TextConv.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace {
unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Length of a character judged by its lead byte; a stray continuation byte counts as one, so a
// scan still moves forward.
size_t Utf8Len(unsigned char c) {
    if (c < 0xC0) return 1;
    if (c < 0xE0) return 2;
    if (c < 0xF0) return 3;
    return 4;
}
}  // namespace

size_t LastSeparatorGbk(std::string_view s) {
    size_t last = std::string_view::npos;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        // A GBK trail byte can be 0x5C, the code of the backslash, so pairs are skipped whole: in
        // 81 5C 5C only the last byte is a separator.
        if (c >= 0x81 && c <= 0xFE && i + 1 < s.size()) {
            i += 2;
            continue;
        }
        if (c == '/' || c == '\\') last = i;
        ++i;
    }
    return last;
}

// On a mismatch the scan returns to the latest star only. For "a*bc" and "abbc" the star first
// takes nothing, "c" fails against the second "b", the star then takes one "b" and the rest fits.
bool WildcardMatch(std::string_view p, std::string_view n) {
    size_t pi = 0, ni = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == '*') {
            starP = ++pi;
            starN = ni;
            continue;
        }
        if (pi < p.size()) {
            if (p[pi] == '?') {
                pi += 1;
                ni += std::min(Utf8Len(n[ni]), n.size() - ni);
                continue;
            }
            if (Lower(p[pi]) == Lower(n[ni])) {
                ++pi;
                ++ni;
                continue;
            }
        }
        if (starP == std::string_view::npos) return false;
        // Let the last star take one more character.
        starN += std::min(Utf8Len(n[starN]), n.size() - starN);
        ni = starN;
        pi = starP;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

std::string FileTimeText(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%4d%02d%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec & ~1);
    return buf;
}

int32_t SizeToInt(int64_t size) { return size > INT32_MAX ? INT32_MAX : size < 0 ? 0 : (int32_t)size; }

std::vector<FoundFile> SearchFiles(std::string_view gbkPattern, size_t max) {
    std::vector<FoundFile> out;
    size_t sep = LastSeparatorGbk(gbkPattern);
    std::string dir;
    std::string_view namePart = gbkPattern;
    if (sep != std::string_view::npos) {
        dir = plat::ResolvePath(sep == 0 ? std::string_view("/") : gbkPattern.substr(0, sep));
        namePart = gbkPattern.substr(sep + 1);
    }
    std::string pattern = plat::GbkToUtf8(namePart);
    if (pattern.empty()) return out;
    if (pattern == "*.*") pattern = "*";
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        // The leading dot also rules out the entries "." and "..".
        if (name.empty() || name[0] == '.' || !WildcardMatch(pattern, name)) continue;
        std::string full = dir.empty() ? std::string(name) : dir + "/" + std::string(name);
        struct stat st;
        if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        out.push_back({std::string(name), (int64_t)st.st_size, st.st_mtime});
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const FoundFile& a, const FoundFile& b) {
        // Names equal but for case fall back to byte order, so the result does not depend on the
        // order readdir gives.
        int c = ::strcasecmp(a.name.c_str(), b.name.c_str());
        return c != 0 ? c < 0 : a.name < b.name;
    });
    // Cut only after sorting, so that a small max keeps the first names and not the first entries
    // read.
    if (out.size() > max) out.resize(max);
    for (FoundFile& f : out) f.name = plat::Utf8ToGbk(f.name);
    return out;
}
