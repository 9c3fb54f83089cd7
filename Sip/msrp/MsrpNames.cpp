#include "MsrpNames.h"

#include "FileName.h"
#include "TextConv.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace msrp {

namespace {

bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Index just past the last '/' or '\' of a GBK text (0 when there is none).
size_t AfterLastSeparator(const std::string& s) {
    size_t after = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (IsGbkLead(c) && i + 1 < s.size()) {
            ++i;  // the trail byte of a pair is never a separator
            continue;
        }
        if (c == '/' || c == '\\') after = i + 1;
    }
    return after;
}

}  // namespace

bool SafeFileName(const std::string& gbkName, std::string& out) {
    out = gbkName.substr(AfterLastSeparator(gbkName));
    // Check what the file system will see.
    std::string u = plat::GbkToUtf8(out);
    if (u.empty() || u == "." || u == ".." || HasControlByte(u)) return false;
    return u.find_first_of("/\\") == std::string::npos;
}

bool HasControlByte(std::string_view s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

bool PathExists(const std::string& gbkPath) {
    struct stat st;
    return ::lstat(plat::ResolvePath(gbkPath).c_str(), &st) == 0;
}

std::string MakeUniqueName(const std::string& gbkPath) {
    if (!PathExists(gbkPath)) return gbkPath;
    size_t nameAt = AfterLastSeparator(gbkPath);
    std::string folder = gbkPath.substr(0, nameAt);
    std::string name = gbkPath.substr(nameAt);
    std::string stem = name, ext;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    for (int n = 1; n <= 999999; ++n) {
        std::string candidate = folder + stem + "(" + std::to_string(n) + ")" + ext;
        if (!PathExists(candidate)) return candidate;
    }
    return gbkPath;
}

int CreateUniqueFile(std::string& gbkPath) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = MakeUniqueName(gbkPath);
        int fd = ::open(plat::ResolvePath(candidate).c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            gbkPath = candidate;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace msrp
