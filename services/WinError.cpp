#include "WinError.h"

#include <cerrno>
#include <sys/stat.h>

namespace {
bool FolderExists(const std::string& path) {
    size_t p = path.find_last_of('/');
    if (p == std::string::npos) return true;
    std::string dir = p == 0 ? "/" : path.substr(0, p);
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

int WinErrorFromErrno(int err, const std::string& path) {
    switch (err) {
    case 0: return 0;
    case ENOENT: return FolderExists(path) ? 2 : 3;   // file not found / path not found
    case ENOTDIR: return 3;
    case EACCES:
    case EPERM:
    case EISDIR: return 5;                             // access denied
    case EMFILE:
    case ENFILE: return 4;                             // too many open files
    case ENOMEM: return 8;                             // not enough memory
    case EXDEV: return 17;                             // not the same device
    case EROFS: return 19;                             // write protected
    case EBUSY:
    case ETXTBSY: return 32;                           // sharing violation
    case EEXIST: return 80;                            // file exists
    case EINVAL: return 87;                            // invalid parameter
    case ENOSPC:
    case EDQUOT: return 112;                           // disk full
    case ENOTEMPTY: return 145;                        // folder not empty
    case ENAMETOOLONG: return 206;                     // file name too long
    case ELOOP: return 1921;                           // cannot be resolved
    default: return 31;                                // device not functioning
    }
}
