/*
 * Tests a folder by creating a uniquely named probe file and deleting it again; an empty name
 * means the current folder.
 */
#include "FolderCheck.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace plat {

std::string FolderWriteProblem(const std::string& dir) {
    const std::string pattern = (dir.empty() ? std::string(".") : dir) + "/.hbwrite-XXXXXX";
    // mkstemp writes the final name over the X's, so it needs a writable, null-terminated buffer.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    ::unlink(path.data());
    return {};
}

}  // namespace plat
