/*
 * Maps GBK names with backslashes to paths on a case-sensitive file system. ResolvePath tries the
 * converted path as a whole and searches folders only when that fails. ForwardSlashes only
 * rewrites separators and never touches the disk.
 */
#include "FileName.h"

#include "TextConv.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace plat {

namespace {
bool Exists(const std::string& p) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return ::lstat(p.c_str(), &st) == 0;
}

// Finds an entry of dir whose name equals name without regard to ASCII case.
bool FindNoCase(const std::string& dir, const std::string& name, std::string& found) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    bool ok = false;
    while (dirent* e = ::readdir(d)) {
        // The first match in directory order wins when several names differ only in case.
        if (::strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            ok = true;
            break;
        }
    }
    ::closedir(d);
    return ok;
}
}  // namespace

std::string ForwardSlashes(std::string_view gbkName) {
    std::string out(gbkName);
    for (size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c >= 0x81 && c <= 0xFE && i + 1 < out.size()) ++i;   // a double-byte character
        else if (c == '\\') out[i] = '/';
    }
    return out;
}

std::string ResolvePath(std::string_view gbkName) {
    std::string path = GbkToUtf8(gbkName);
    // Replacing byte by byte is right only after the conversion: in UTF-8 no byte of a multi-byte
    // character can equal a backslash.
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path.empty() || Exists(path)) return path;

    // Walk the components, keeping each as written when it exists.
    std::vector<std::string> parts;
    size_t i = 0;
    bool absolute = path[0] == '/';
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        // Empty components are dropped, so "a//b/" yields "a" and "b".
        if (j > i) parts.emplace_back(path.substr(i, j - i));
        i = j + 1;
    }
    std::string cur = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        const std::string& part = parts[k];
        std::string next = cur.empty() || cur == "/" ? cur + part : cur + "/" + part;
        std::string found;
        // A component without a match stays as written, so a file yet to be created still gets its
        // folders corrected: with a folder "data", "Data/new.txt" becomes "data/new.txt".
        if (!Exists(next) && part != "." && part != ".." &&
            FindNoCase(cur.empty() ? "." : cur, part, found)) {
            next = cur.empty() || cur == "/" ? cur + found : cur + "/" + found;
        }
        cur = next;
    }
    return cur;
}

}  // namespace plat
